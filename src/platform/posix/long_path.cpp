/*
 * Opens a path longer than PATH_MAX by opening runs of whole components as directory descriptors,
 * each relative to the one before, which is closed once the next exists; only the last part gets
 * the caller's flags.
 */
#include "platform/posix/long_path.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace vastmere::platform {
namespace {

int open_retrying(int at, const char* path, int flags) {
  int fd;
  do {
    fd = ::openat(at, path, flags);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

void close_keeping_errno(int fd) {
  const int saved = errno;
  ::close(fd);
  errno = saved;
}

}  // namespace

int open_path(const std::string& path, int flags) {
  if (path.size() < PATH_MAX) return open_retrying(AT_FDCWD, path.c_str(), flags);
  int at = AT_FDCWD;
  std::size_t start = 0;
  std::string part;
  while (path.size() - start >= PATH_MAX) {
    // The longest run of whole components that one call takes, NUL included.
    const std::size_t cut = path.rfind('/', start + PATH_MAX - 1);
    // E.g. with PATH_MAX 4096 and start 0, the cut is the last slash at index 4095 or below, so a
    // run takes at most 4095 bytes plus its NUL.
    if (cut == std::string::npos || cut < start || (cut == start && start != 0)) {
      if (at != AT_FDCWD) ::close(at);
      errno = ENAMETOOLONG;  // one component longer than PATH_MAX
      return -1;
    }
    part.assign(path, start, cut - start);
    // A cut at index 0 is the leading slash of an absolute path, so the root is opened first.
    if (part.empty()) part = "/";
    const int next = open_retrying(at, part.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    // Closing keeps errno so that a failed open reports its own error.
    if (at != AT_FDCWD) close_keeping_errno(at);
    if (next < 0) return -1;
    at = next;
    start = cut + 1;
  }
  const int fd = open_retrying(at, path.c_str() + start, flags);
  if (at != AT_FDCWD) close_keeping_errno(at);
  return fd;
}

}  // namespace vastmere::platform
