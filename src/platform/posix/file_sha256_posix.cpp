/*
 * Computes the SHA-256 hex digest of a regular file by reading it in 1 MiB blocks. It fails when
 * the file cannot be opened, is not a regular file, cannot be read, or holds more than max_bytes.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/posix/error_text.h"
#include "platform/sha256.h"

namespace vastmere::platform {

Expected<std::string> file_sha256(const std::string& path, std::uint64_t max_bytes) {
  using Result = Expected<std::string>;
  // O_NOFOLLOW refuses a final link. O_NOCTTY keeps a terminal device from becoming the
  // controlling terminal before the type check rejects it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return Result::failure("读取更新文件失败：" + error_text(errno));
  struct stat st {};
  const int err = ::fstat(fd, &st) != 0 ? errno : (S_ISREG(st.st_mode) ? 0 : EINVAL);
  if (err != 0) {
    ::close(fd);
    return Result::failure("读取更新文件失败：" + error_text(err));
  }
  Sha256 hash;
  std::vector<char> buffer(1 << 20);
  std::uint64_t total = 0;
  while (true) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      ::close(fd);
      return Result::failure("读取更新文件失败：" + error_text(err));
    }
    if (n == 0) break;
    total += static_cast<std::uint64_t>(n);
    // The limit is checked on bytes actually read rather than on st_size, so a file growing while
    // it is read is still stopped. Exactly max_bytes passes.
    if (total > max_bytes) {
      ::close(fd);
      return Result::failure("更新文件过大");
    }
    hash.add(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
  }
  ::close(fd);
  return hash.hex_digest();
}

}  // namespace vastmere::platform
