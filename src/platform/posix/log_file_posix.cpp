// Log files with plain system calls. The writers allocate nothing and take no lock, so
// that a fatal signal's handler may call them.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/log_file.h"
#include "platform/posix/error_text.h"

namespace vastmere::platform {
namespace {

bool write_all(int fd, std::string_view bytes) noexcept {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Reads until `size` bytes are in or the file ends; the count read, or -1.
ssize_t read_full(int fd, char* data, std::size_t size) {
  std::size_t filled = 0;
  while (filled < size) {
    const ssize_t n = ::read(fd, data + filled, size - filled);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  return static_cast<ssize_t>(filled);
}

class ReadOnlyFile {
 public:
  // Non-blocking so that a FIFO placed under the name cannot hang the caller.
  explicit ReadOnlyFile(const std::string& path)
      : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW)) {}
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
  ~ReadOnlyFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

  // An empty text for a regular file, the reason otherwise.
  std::string check_regular(struct stat& st) const {
    if (fd_ < 0) return errno == ELOOP ? "a symbolic link, not followed" : error_text(errno);
    if (::fstat(fd_, &st) != 0) return error_text(errno);
    if (S_ISDIR(st.st_mode)) return error_text(EISDIR);
    if (!S_ISREG(st.st_mode)) return "not a regular file";
    return {};
  }

 private:
  int fd_;
};

LogFileIdentity identity_of(int fd) noexcept {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return {};
  return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

// A descriptor for appending to the regular file `path` names, or -1. Non-blocking, so
// that a FIFO under the name cannot hang a writer; it is refused like any other
// non-regular file. A new log is its owner's alone: it holds what the page logged.
int open_for_append(const char* path, bool create) noexcept {
  const int flags =
      O_WRONLY | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK | (create ? O_CREAT : 0);
  int fd = ::open(path, flags, 0600);
  if (fd < 0 && errno == ELOOP && create) {
    // A link in the log's place: the link goes, never its target, and the log starts anew.
    struct stat st {};
    if (::lstat(path, &st) == 0 && S_ISLNK(st.st_mode) && ::unlink(path) == 0) {
      fd = ::open(path, flags, 0600);
    }
  }
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool write_and_close(int fd, std::string_view bytes) noexcept {
  const bool written = write_all(fd, bytes);
  const bool closed = ::close(fd) == 0;
  return written && closed;
}

}  // namespace

bool append_to_file(const char* path, std::string_view bytes,
                    LogFileIdentity* written_to) noexcept {
  const int saved = errno;
  const int fd = open_for_append(path, true);
  bool done = false;
  if (fd >= 0) {
    const LogFileIdentity identity = identity_of(fd);
    done = write_and_close(fd, bytes);
    if (done && written_to != nullptr) *written_to = identity;
  }
  errno = saved;
  return done;
}

bool append_to_same_file(const char* path, std::string_view bytes,
                         LogFileIdentity identity) noexcept {
  const int saved = errno;
  const int fd = open_for_append(path, false);
  bool done = false;
  if (fd >= 0) {
    if (identity_of(fd) == identity) {
      done = write_and_close(fd, bytes);
    } else {
      ::close(fd);
    }
  }
  errno = saved;
  return done;
}

void write_to_stderr(std::string_view bytes) noexcept {
  const int saved = errno;
  (void)write_all(STDERR_FILENO, bytes);
  errno = saved;
}

std::optional<std::uint64_t> file_size(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

bool rename_file(const std::string& from, const std::string& to) {
  return ::rename(from.c_str(), to.c_str()) == 0;
}

bool remove_file(const std::string& path) { return ::unlink(path.c_str()) == 0; }

Expected<FileTail> read_file_tail(const std::string& path, std::uint64_t max_bytes) {
  ReadOnlyFile file(path);
  struct stat st {};
  if (std::string problem = file.check_regular(st); !problem.empty()) {
    return Expected<FileTail>::failure(problem);
  }
  const auto size = static_cast<std::uint64_t>(st.st_size);
  const std::uint64_t start = size > max_bytes ? size - max_bytes : 0;
  if (start > 0 && ::lseek(file.get(), static_cast<off_t>(start), SEEK_SET) < 0) {
    return Expected<FileTail>::failure(error_text(errno));
  }
  FileTail tail;
  tail.whole = start == 0;
  tail.bytes.resize(static_cast<std::size_t>(size - start));
  const ssize_t got = read_full(file.get(), tail.bytes.data(), tail.bytes.size());
  if (got < 0) return Expected<FileTail>::failure(error_text(errno));
  // A file that shrank meanwhile gives what was there.
  tail.bytes.resize(static_cast<std::size_t>(got));
  return tail;
}

}  // namespace vastmere::platform
