/*
 * Checks the update manifest for a newer release and installs it over the program's file. check
 * fetches and parses the manifest and stores what it found under the mutex; install works only
 * from that stored release, so a successful check must come first. install re-checks the version,
 * refuses programs it may not replace, streams the download into a FileReplacement, hashes the
 * written file, verifies the signature over the release statement, and only then commits and
 * clears the stored release.
 */
#include "host/updater.h"

#include <algorithm>

#include "platform/file_replacement.h"
#include "platform/http_client.h"
#include "platform/sha256.h"
#include "platform/signature.h"

namespace vastmere::host {

// True when the package manager installed the file or the file may not be replaced by this
// process.
bool Updater::managed() const {
  return platform::installed_by_package_manager(settings_.executable_path,
                                                settings_.package_name) ||
         !platform::may_replace_file(settings_.executable_path);
}

Expected<std::optional<UpdateOffer>> Updater::check(std::chrono::milliseconds timeout) {
  using Result = Expected<std::optional<UpdateOffer>>;
  // Both the manifest address and the public key must be set; nothing is fetched otherwise.
  if (settings_.manifest_url.empty() || settings_.public_key.empty()) {
    return Result::failure("未配置更新源");
  }
  platform::HttpRequest request;
  request.url = settings_.manifest_url;
  request.timeout = timeout;
  request.follow_redirects = true;
  auto response = platform::http_fetch(request);
  if (!response) return Result::failure(response.error());
  // Any final status other than 200 fails, and the earlier find is kept.
  if (response->status != 200) {
    return Result::failure("更新清单不可用：HTTP " + std::to_string(response->status));
  }
  auto release = newer_release(response->body, settings_.current_version, settings_.platform_key);
  if (!release) return Result::failure(release.error());
  // A successful check always replaces the stored release, so one that finds nothing newer also
  // clears an earlier find.
  std::lock_guard lock(mutex_);
  found_ = release.value();
  if (!found_) return std::optional<UpdateOffer>();
  return std::optional<UpdateOffer>(UpdateOffer{found_->version, settings_.current_version,
                                                found_->notes, found_->date, managed()});
}

Expected<bool> Updater::install(const InstallProgress& progress) {
  using Result = Expected<bool>;
  std::optional<Release> release;
  {
    std::lock_guard lock(mutex_);
    release = found_;
  }
  if (!release) return Result::failure("没有待安装的新版本，请先检查更新");
  // Whatever the check found: never back to an older version, nor the same one again.
  if (compare_versions(release->version, settings_.current_version) != 1) {
    return Result::failure("v" + release->version + " 不比当前版本 v" + settings_.current_version +
                           " 新，不会安装");
  }
  if (managed()) return Result::failure(kManagedText);
  auto key = platform::decode_base64(settings_.public_key);
  // The configured key must decode to exactly 32 bytes.
  if (!key || key->size() != 32) return Result::failure("更新公钥配置无效");

  auto file = platform::FileReplacement::begin(settings_.executable_path);
  if (!file) return Result::failure(file.error());
  platform::FileReplacement& replacement = *file.value();
  std::string write_error;
  platform::HttpRequest request;
  request.url = release->url;
  request.timeout = std::chrono::milliseconds(0);
  request.stall_timeout = settings_.download_stall;
  request.follow_redirects = true;
  // The download is capped at the same byte limit later given to the hash.
  request.max_body_bytes = settings_.max_download_bytes;
  platform::HttpBodySink sink;
  sink.on_start = [&](std::optional<std::uint64_t> length) {
    if (progress.started) progress.started(length);
  };
  sink.on_chunk = [&](std::string_view chunk) {
    // A failed append returns false to the sink and keeps the write's own error text.
    if (auto written = replacement.append(chunk); !written) {
      write_error = written.error();
      return false;
    }
    if (progress.progress) progress.progress(chunk.size());
    return true;
  };
  auto downloaded = platform::http_download(request, sink);
  // The write error is checked before the download result, so a disk failure is reported with its
  // own text.
  if (!write_error.empty()) return Result::failure(write_error);
  if (!downloaded) return Result::failure("下载更新失败：" + downloaded.error());
  if (progress.finished) progress.finished();

  // What is on disk is what gets checked, and what gets renamed. The signature covers the
  // version and the platform with the file, so an older signed build fails here.
  auto digest = platform::file_sha256(replacement.temporary_path(), settings_.max_download_bytes);
  if (!digest) return Result::failure(digest.error());
  const std::string statement =
      release_statement(release->version, settings_.platform_key, *digest);
  if (!platform::ed25519_signature_matches(*key, statement, release->signature)) {
    return Result::failure("更新文件的签名不符，已删除下载的文件");
  }
  auto committed = replacement.commit();
  if (!committed) return Result::failure(committed.error());
  std::lock_guard lock(mutex_);
  // Clearing the stored release makes a second install fail until another check finds a release.
  found_.reset();
  return true;
}

// Spaces become dashes: "linux x86_64" gives "linux-x86_64".
std::string platform_key_of(std::string os_description) {
  std::replace(os_description.begin(), os_description.end(), ' ', '-');
  return os_description;
}

}  // namespace vastmere::host
