// Whole-file reads and crash-safe replacement of the program's state files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "platform/file_system.h"
#include "platform/posix/error_text.h"

namespace vastmere::platform {
namespace {

// Closes a descriptor on every path out of a function.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now, so that a failure of the close itself can be reported.
  int close() {
    const int rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

std::string too_large_text(std::uint64_t max_bytes) {
  return "the file is larger than " + std::to_string(max_bytes) + " bytes";
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::string parent_directory(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

Expected<std::optional<std::string>> read_file(const std::string& path, std::uint64_t max_bytes) {
  using Result = Expected<std::optional<std::string>>;
  // Non-blocking so that a FIFO placed under the name cannot hang the caller.
  Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) {
    const int err = errno;
    if (err == ENOENT || err == ENOTDIR) return std::optional<std::string>();
    return Result::failure(error_text(err));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return Result::failure(error_text(errno));
  if (S_ISDIR(st.st_mode)) return Result::failure(error_text(EISDIR));
  if (!S_ISREG(st.st_mode)) return Result::failure("not a regular file");
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size > max_bytes) return Result::failure(too_large_text(max_bytes));

  // The size may change while we read: read up to one byte past the limit to notice.
  const std::uint64_t cap = max_bytes == UINT64_MAX ? max_bytes : max_bytes + 1;
  std::string data;
  data.resize(static_cast<std::size_t>(size + 1));
  std::size_t filled = 0;
  for (;;) {
    if (filled == data.size()) {
      if (filled >= cap) break;
      data.resize(static_cast<std::size_t>(
          std::min<std::uint64_t>(std::max<std::uint64_t>(filled * 2, 65536), cap)));
    }
    const ssize_t n = ::read(fd.get(), data.data() + filled, data.size() - filled);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Result::failure(error_text(errno));
    }
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  if (filled > max_bytes) return Result::failure(too_large_text(max_bytes));
  data.resize(filled);
  return std::optional<std::string>(std::move(data));
}

Expected<bool> write_file_atomic(const std::string& path, std::string_view contents) {
  const std::string directory = parent_directory(path);
  const std::size_t slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  // Beside the target, so the rename never crosses a volume; hidden and unique, so that
  // two writers never share one and a leftover never looks like a state file.
  std::string temp = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) +
                     "." + name + ".tmp-XXXXXX";
  Descriptor fd(::mkostemp(temp.data(), O_CLOEXEC));
  if (fd.get() < 0) return Expected<bool>::failure(error_text(errno));

  const auto fail = [&](int err) {
    if (fd.get() >= 0) fd.close();
    ::unlink(temp.c_str());
    return Expected<bool>::failure(error_text(err));
  };
  // mkostemp creates the file private to us; a file being replaced keeps its own mode.
  if (struct stat old{}; ::stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
    ::fchmod(fd.get(), old.st_mode & 07777);
  }
  if (!write_all(fd.get(), contents)) return fail(errno);
  if (::fsync(fd.get()) != 0) return fail(errno);
  if (fd.close() != 0) return fail(errno);
  if (::rename(temp.c_str(), path.c_str()) != 0) return fail(errno);

  // Makes the rename itself durable; the new content is in place either way.
  Descriptor dir(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) ::fsync(dir.get());
  return true;
}

}  // namespace vastmere::platform
