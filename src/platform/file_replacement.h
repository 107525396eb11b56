// Puts a new version of a file (the program itself, after an update) in place of the old
// one: the new bytes are written beside it under a temporary name and renamed over it only
// when complete, so the old file stays whole until that moment.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/expected.h"

namespace vastmere::platform {

class FileReplacement {
 public:
  // Creates the temporary file beside `target`, readable by its owner alone until commit.
  static Expected<std::unique_ptr<FileReplacement>> begin(const std::string& target);
  // Removes the temporary file unless it was committed.
  ~FileReplacement();
  FileReplacement(const FileReplacement&) = delete;
  FileReplacement& operator=(const FileReplacement&) = delete;

  Expected<bool> append(std::string_view bytes);
  // What was written, read back from the temporary file; a failure past max_bytes.
  Expected<std::string> written(std::uint64_t max_bytes) const;
  // Flushes, gives the new file the old one's permission bits and renames it over the target.
  Expected<bool> commit();
  const std::string& temporary_path() const { return temporary_; }

 private:
  FileReplacement(std::string target, std::string temporary, int fd)
      : target_(std::move(target)), temporary_(std::move(temporary)), fd_(fd) {}
  std::string target_;
  std::string temporary_;
  int fd_;
  bool committed_ = false;
};

// Whether this user may replace `path` by a rename in its folder.
bool may_replace_file(const std::string& path);

// Whether the system's package manager lists `path` as a file of the package `package`.
bool installed_by_package_manager(const std::string& path, std::string_view package);

}  // namespace vastmere::platform
