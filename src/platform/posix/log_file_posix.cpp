// Log files with plain system calls. The two writers allocate nothing and take no lock,
// so that a fatal signal's handler may call them.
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
      : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)) {}
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
  ~ReadOnlyFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

  // An empty text for a regular file, the reason otherwise.
  std::string check_regular(struct stat& st) const {
    if (fd_ < 0) return error_text(errno);
    if (::fstat(fd_, &st) != 0) return error_text(errno);
    if (S_ISDIR(st.st_mode)) return error_text(EISDIR);
    if (!S_ISREG(st.st_mode)) return "not a regular file";
    return {};
  }

 private:
  int fd_;
};

}  // namespace

bool append_to_file(const char* path, std::string_view bytes) noexcept {
  const int saved = errno;
  const int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0644);
  if (fd < 0) {
    errno = saved;
    return false;
  }
  const bool written = write_all(fd, bytes);
  const bool closed = ::close(fd) == 0;
  errno = saved;
  return written && closed;
}

void write_to_stderr(std::string_view bytes) noexcept {
  const int saved = errno;
  (void)write_all(STDERR_FILENO, bytes);
  errno = saved;
}

std::optional<std::uint64_t> file_size(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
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

Expected<bool> file_contains(const std::string& path, std::string_view needle) {
  ReadOnlyFile file(path);
  struct stat st {};
  if (std::string problem = file.check_regular(st); !problem.empty()) {
    return Expected<bool>::failure(problem);
  }
  if (needle.empty()) return true;
  // Each piece is searched together with the end of the one before, so a needle that
  // straddles two pieces is still found.
  constexpr std::size_t kPiece = 1 << 16;
  std::string window;
  std::string piece(kPiece, '\0');
  for (;;) {
    const ssize_t got = read_full(file.get(), piece.data(), piece.size());
    if (got < 0) return Expected<bool>::failure(error_text(errno));
    if (got == 0) return false;
    window.append(piece.data(), static_cast<std::size_t>(got));
    if (window.find(needle) != std::string::npos) return true;
    if (window.size() >= needle.size()) window.erase(0, window.size() - (needle.size() - 1));
  }
}

}  // namespace vastmere::platform
