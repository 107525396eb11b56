// Listing directories and reading metadata on Linux: getdents64 on a descriptor opened
// without following links, and one fstatat per entry relative to it (none for links, whose
// type the listing already tells).
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <vector>

#include "platform/file_system.h"
#include "platform/posix/error_text.h"

namespace vastmere::platform {
namespace {

// The kernel's record layout for getdents64 (glibc only declares it with newer headers);
// the NUL-terminated name starts at d_name and runs to the end of the record.
struct LinuxDirent64 {
  std::uint64_t d_ino;
  std::int64_t d_off;
  unsigned short d_reclen;
  unsigned char d_type;
  char d_name;
};

std::uint64_t to_ms(const struct timespec& time) {
  if (time.tv_sec < 0) return 0;  // before 1970: unknown to the baseline
  return static_cast<std::uint64_t>(time.tv_sec) * 1000 +
         static_cast<std::uint64_t>(time.tv_nsec) / 1'000'000;
}

void fill_info(const struct stat& st, std::uint64_t volume, EntryInfo& info) {
  info.cloud = false;
  info.mtime_ms = to_ms(st.st_mtim);
  if (S_ISDIR(st.st_mode)) {
    info.kind = static_cast<std::uint64_t>(st.st_dev) == volume ? EntryKind::kDirectory
                                                                : EntryKind::kMountPoint;
    info.size = 0;
    info.allocated = 0;
    info.multi_link = false;
    info.identity = {};
    return;
  }
  if (S_ISLNK(st.st_mode)) {
    info.kind = EntryKind::kLink;
    info.size = 0;
    info.allocated = 0;
    info.multi_link = false;
    info.identity = {};
    return;
  }
  // Regular files, and fifos, sockets and devices alike: what the inode says it holds.
  info.kind = EntryKind::kFile;
  info.size = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  info.allocated = st.st_blocks > 0 ? static_cast<std::uint64_t>(st.st_blocks) * 512 : 0;
  info.multi_link = st.st_nlink > 1;
  info.identity = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

bool is_dot_or_dot_dot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

constexpr std::size_t kListingBuffer = 32 * 1024;

// Listing buffers are reused by the thread that listed last: a walk lists tens of
// thousands of directories, and a fresh 32 KiB block for each costs the allocator more than
// the listing of a small directory costs the kernel. A listing is used and destroyed on the
// thread that made it, so the pool needs no lock.
class BufferPool {
 public:
  std::unique_ptr<char[]> take() {
    if (free_.empty()) return std::make_unique_for_overwrite<char[]>(kListingBuffer);
    std::unique_ptr<char[]> buffer = std::move(free_.back());
    free_.pop_back();
    return buffer;
  }
  void give(std::unique_ptr<char[]> buffer) {
    if (free_.size() < kKept) free_.push_back(std::move(buffer));
  }

 private:
  static constexpr std::size_t kKept = 8;  // enough for the nesting of a summarized subtree
  std::vector<std::unique_ptr<char[]>> free_;
};

thread_local BufferPool buffer_pool;

class PosixListing final : public DirectoryListing {
 public:
  PosixListing(int fd, std::uint64_t volume)
      : fd_(fd), volume_(volume), buffer_(buffer_pool.take()) {}
  PosixListing(const PosixListing&) = delete;
  PosixListing& operator=(const PosixListing&) = delete;
  ~PosixListing() override {
    ::close(fd_);
    buffer_pool.give(std::move(buffer_));
  }

  bool next(std::string_view& name, EntryInfo& info) override {
    for (;;) {
      if (offset_ >= filled_) {
        if (ended_) return false;
        const long n = ::syscall(SYS_getdents64, fd_, buffer_.get(), kListingBuffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
          // A listing that fails half-way ends there, like one that is complete.
          ended_ = true;
          return false;
        }
        filled_ = static_cast<std::size_t>(n);
        offset_ = 0;
      }
      const char* record = buffer_.get() + offset_;
      const auto* entry = reinterpret_cast<const LinuxDirent64*>(record);
      const char* entry_name = record + offsetof(LinuxDirent64, d_name);
      offset_ += entry->d_reclen;
      if (is_dot_or_dot_dot(entry_name)) continue;
      if (entry->d_type == DT_LNK) {
        // Links are never followed, so their metadata is never needed.
        info = EntryInfo{};
        info.kind = EntryKind::kLink;
        name = entry_name;
        return true;
      }
      struct stat st;
      if (::fstatat(fd_, entry_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      fill_info(st, volume_, info);
      name = entry_name;
      return true;
    }
  }

 private:
  const int fd_;
  const std::uint64_t volume_;
  bool ended_ = false;
  std::size_t offset_ = 0;
  std::size_t filled_ = 0;
  std::unique_ptr<char[]> buffer_;  // new[] blocks are aligned for the kernel's records
};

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
  const int rc = follow_link ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
  if (rc != 0) return Expected<DirectoryInfo>::failure(error_text(errno));
  if (!S_ISDIR(st.st_mode)) return Expected<DirectoryInfo>::failure(error_text(ENOTDIR));
  return DirectoryInfo{to_ms(st.st_mtim), static_cast<std::uint64_t>(st.st_dev)};
}

Expected<std::unique_ptr<DirectoryListing>> list_directory(const std::string& path,
                                                           bool follow_link, std::uint64_t volume) {
  using Result = Expected<std::unique_ptr<DirectoryListing>>;
  int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
  if (!follow_link) flags |= O_NOFOLLOW;
  int fd;
  do {
    fd = ::open(path.c_str(), flags);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Result::failure(error_text(errno));
  return Result(std::unique_ptr<DirectoryListing>(new PosixListing(fd, volume)));
}

}  // namespace vastmere::platform
