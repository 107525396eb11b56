// Listing directories and reading metadata on Linux: a descriptor opened without following
// links, read by a DirectoryReader. Paths longer than PATH_MAX are opened a part at a time.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "platform/file_system.h"
#include "platform/posix/directory_reader.h"
#include "platform/posix/error_text.h"
#include "platform/posix/long_path.h"

namespace vastmere::platform {
namespace {

class PosixListing final : public DirectoryListing {
 public:
  PosixListing(int fd, std::uint64_t volume) : fd_(fd), reader_(fd, volume) {}
  PosixListing(const PosixListing&) = delete;
  PosixListing& operator=(const PosixListing&) = delete;
  ~PosixListing() override { ::close(fd_); }

  bool next(std::string_view& name, EntryInfo& info) override { return reader_.next(name, info); }

 private:
  const int fd_;
  DirectoryReader reader_;
};

OpenFailure open_failure(const std::string& path, int err) {
  using Reason = OpenFailure::Reason;
  Reason reason = Reason::kOther;
  if (err == ENOENT) {
    reason = Reason::kMissing;
  } else if (err == EACCES || err == EPERM) {
    reason = Reason::kDenied;
  } else if (err == ENOTDIR || err == ELOOP) {
    // The path itself is a file or a link, or something above it is a file.
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0) {
      reason = Reason::kNotDirectory;
    } else if (errno == ENOENT || errno == ENOTDIR) {
      reason = Reason::kMissing;
    }
  }
  return OpenFailure{reason, error_text(err)};
}

std::string parent_of(const std::string& path) {
  std::size_t end = path.size();
  while (end > 1 && path[end - 1] == '/') --end;
  const std::size_t slash = path.rfind('/', end - 1);
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

Expected<EntryInfo> entry_info(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return Expected<EntryInfo>::failure(error_text(errno));
  EntryInfo info;
  std::uint64_t volume = static_cast<std::uint64_t>(st.st_dev);
  if (S_ISDIR(st.st_mode) && path != "/") {
    // A directory is a mount point when its parent lies on another device.
    struct stat parent;
    if (::lstat(parent_of(path).c_str(), &parent) == 0) {
      volume = static_cast<std::uint64_t>(parent.st_dev);
    }
  }
  fill_info(st, volume, info);
  return info;
}

Expected<DirectoryInfo> directory_info(const std::string& path, bool follow_link) {
  struct stat st;
  int rc;
  if (path.size() < PATH_MAX) {
    rc = follow_link ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
  } else {
    const int fd = open_path(path, O_PATH | O_CLOEXEC | (follow_link ? 0 : O_NOFOLLOW));
    rc = fd < 0 ? -1 : ::fstat(fd, &st);
    if (fd >= 0) {
      const int saved = errno;
      ::close(fd);
      errno = saved;
    }
  }
  if (rc != 0) return Expected<DirectoryInfo>::failure(error_text(errno));
  if (!S_ISDIR(st.st_mode)) return Expected<DirectoryInfo>::failure(error_text(ENOTDIR));
  EntryInfo own;
  fill_info(st, static_cast<std::uint64_t>(st.st_dev), own);
  return DirectoryInfo{own.mtime_ms, own.identity.volume, own.size, own.allocated};
}

Expected<std::unique_ptr<DirectoryListing>> list_directory(const std::string& path,
                                                           bool follow_link, std::uint64_t volume) {
  using Result = Expected<std::unique_ptr<DirectoryListing>>;
  int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
  if (!follow_link) flags |= O_NOFOLLOW;
  const int fd = open_path(path, flags);
  if (fd < 0) return Result::failure(error_text(errno));
  return Result(std::unique_ptr<DirectoryListing>(new PosixListing(fd, volume)));
}

Expected<OpenedDirectory, OpenFailure> open_directory(const std::string& path) {
  using Result = Expected<OpenedDirectory, OpenFailure>;
  const int fd = open_path(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return Result::failure(open_failure(path, errno));
  struct stat own;
  // Without search permission the names can be read but none of them looked up: every
  // entry would be skipped, which must not pass for an empty directory.
  struct stat self;
  if (::fstat(fd, &own) != 0 || ::fstatat(fd, ".", &self, 0) != 0) {
    const int err = errno;
    ::close(fd);
    return Result::failure(open_failure(path, err));
  }
  EntryInfo info;
  fill_info(own, static_cast<std::uint64_t>(own.st_dev), info);
  const std::uint64_t volume = info.identity.volume;
  return OpenedDirectory{DirectoryInfo{info.mtime_ms, volume, info.size, info.allocated},
                         std::make_unique<PosixListing>(fd, volume)};
}

}  // namespace vastmere::platform
