#include "platform/posix/directory_reader.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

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

bool is_dot_or_dot_dot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

constexpr std::size_t kListingBuffer = 32 * 1024;

// Listing buffers are reused by the thread that listed last: a walk lists tens of
// thousands of directories, and a fresh 32 KiB block for each costs the allocator more than
// the listing of a small directory costs the kernel. A reader is used and destroyed on the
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
  // A walk reads at most two directories at once: a listing and a subtree walk inside it.
  static constexpr std::size_t kKept = 2;
  std::vector<std::unique_ptr<char[]>> free_;
};

thread_local BufferPool buffer_pool;

}  // namespace

std::uint64_t to_ms(const struct timespec& time) {
  if (time.tv_sec < 0) return 0;
  return static_cast<std::uint64_t>(time.tv_sec) * 1000 +
         static_cast<std::uint64_t>(time.tv_nsec) / 1'000'000;
}

void fill_info(const struct stat& st, std::uint64_t volume, EntryInfo& info) {
  info.cloud = false;
  info.mtime_ms = to_ms(st.st_mtim);
  info.identity = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  info.size = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  info.allocated = st.st_blocks > 0 ? static_cast<std::uint64_t>(st.st_blocks) * 512 : 0;
  info.multi_link = false;
  info.special = false;
  if (S_ISDIR(st.st_mode)) {
    info.kind = EntryKind::kDirectory;
    if (static_cast<std::uint64_t>(st.st_dev) != volume) {
      info.kind = EntryKind::kMountPoint;
      info.size = info.allocated = 0;
    }
    return;
  }
  // Links, and regular files, fifos, sockets and devices alike: what the inode holds.
  info.kind = S_ISLNK(st.st_mode) ? EntryKind::kLink : EntryKind::kFile;
  info.multi_link = st.st_nlink > 1;
  info.special =
      S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) || S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode);
}

DirectoryReader::DirectoryReader(int fd, std::uint64_t volume)
    : fd_(fd), volume_(volume), buffer_(buffer_pool.take()) {}

DirectoryReader::~DirectoryReader() { buffer_pool.give(std::move(buffer_)); }

bool DirectoryReader::next(std::string_view& name, EntryInfo& info) {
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
    // Links too: never followed, but their own size counts.
    struct stat st;
    if (::fstatat(fd_, entry_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    fill_info(st, volume_, info);
    name = entry_name;
    return true;
  }
}

}  // namespace vastmere::platform
