// Checks the release manifest for a newer version and installs it in place of the running
// program: the file is downloaded beside the program, the signature of its release
// statement (version, platform and the file's SHA-256) checked, and only then renamed over
// the program. A file that fails the check is deleted; a version not newer than the running
// one is never installed.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "host/release_manifest.h"
#include "platform/expected.h"

namespace vastmere::host {

struct UpdaterSettings {
  std::string manifest_url;
  std::string public_key;  // base64 of the 32-byte Ed25519 key
  std::string current_version;
  std::string platform_key;     // "linux-x86_64"
  std::string executable_path;  // the file an update replaces
  std::string package_name = "vastmere";
  // A download fails when no byte arrives for this long.
  std::chrono::milliseconds download_stall{30'000};
  std::uint64_t max_download_bytes = 512ULL << 20;
};

struct UpdateOffer {
  std::string version;
  std::string current_version;
  std::string notes;
  std::string date;
  // The program cannot be replaced by this user (the package manager installed it, or
  // its folder is not writable): the update comes through the package manager instead.
  bool managed = false;
};

struct InstallProgress {
  std::function<void(std::optional<std::uint64_t> content_length)> started;
  std::function<void(std::size_t chunk_length)> progress;
  std::function<void()> finished;  // the download is complete; checking and replacing follow
};

class Updater {
 public:
  explicit Updater(UpdaterSettings settings) : settings_(std::move(settings)) {}

  // The newer version the manifest offers, none when there is none.
  Expected<std::optional<UpdateOffer>> check(std::chrono::milliseconds timeout);
  // Installs the release that the last check found.
  Expected<bool> install(const InstallProgress& progress);

  // The text given when the program is not ours to replace.
  static constexpr const char* kManagedText =
      "此安装由系统的软件包管理器管理，请通过软件包管理器更新。";

 private:
  bool managed() const;

  UpdaterSettings settings_;
  std::mutex mutex_;
  std::optional<Release> found_;
};

// "linux-x86_64" for "linux x86_64": the manifest's key of the running platform.
std::string platform_key_of(std::string os_description);

}  // namespace vastmere::host
