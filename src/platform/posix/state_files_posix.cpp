// Whole-file reads and crash-safe replacement of the program's state files. A write holds
// an advisory lock on its temporary file until the file has taken the state file's name,
// so that the start-up clean-up of another copy of the program never takes it away.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "platform/posix/descriptor.h"
#include "platform/posix/error_text.h"
#include "platform/state_file_names.h"
#include "platform/state_files.h"

namespace vastmere::platform {
namespace {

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

constexpr const char* kLinkText = "a symbolic link, not followed";

bool is_link(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// A new temporary file (O_CREAT | O_EXCL, so nothing in its place is ever followed),
// locked against the clean-up; the descriptor, or -1 with errno set. The clean-up may
// remove a new file in the moment before the lock is taken; then another is made.
int create_temporary(const std::string& stem, std::string& path) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    path = stem + std::string(kTemporaryRandom, 'X');  // what mkostemp fills in
    const int fd = ::mkostemp(path.data(), O_CLOEXEC);
    if (fd < 0) return -1;
    // Where locks are not offered the write goes on without one.
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_nlink == 0) {
      ::close(fd);
      continue;
    }
    return fd;
  }
  errno = EAGAIN;
  return -1;
}

// Removes one abandoned temporary file: a link itself, or a regular file that no running
// write holds and that still has the same name. Anything else stays.
bool remove_unheld(int dir, const std::string& name) {
  struct stat named {};
  if (::fstatat(dir, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (S_ISLNK(named.st_mode)) return ::unlinkat(dir, name.c_str(), 0) == 0;
  if (!S_ISREG(named.st_mode)) return false;
  Descriptor fd(
      ::openat(dir, name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW));
  if (fd.get() < 0) return false;
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) return false;
  struct stat held {};
  if (::fstat(fd.get(), &held) != 0 ||
      ::fstatat(dir, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
      held.st_dev != named.st_dev || held.st_ino != named.st_ino) {
    return false;
  }
  return ::unlinkat(dir, name.c_str(), 0) == 0;
}

}  // namespace

Expected<std::optional<std::string>> read_file(const std::string& path, std::uint64_t max_bytes) {
  using Result = Expected<std::optional<std::string>>;
  // Non-blocking so that a FIFO placed under the name cannot hang the caller.
  Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW));
  if (fd.get() < 0) {
    const int err = errno;
    if (err == ENOENT || err == ENOTDIR) return std::optional<std::string>();
    if (err == ELOOP && is_link(path)) return Result::failure(kLinkText);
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

Expected<bool> write_file_atomic(const std::string& path, std::string_view contents,
                                 FileAccess access) {
  const std::string directory = parent_directory(path);
  const std::size_t slash = path.rfind('/');
  const std::string prefix = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);

  std::string temp;
  Descriptor fd(create_temporary(prefix + temporary_name_stem(name), temp));
  if (fd.get() < 0) return Expected<bool>::failure(error_text(errno));
  const auto fail = [&](int err) {
    ::unlink(temp.c_str());
    return Expected<bool>::failure(error_text(err));
  };
  // A file being replaced keeps its own mode; a link's target lends it nothing. The
  // temporary file is the owner's alone, which a private file keeps.
  if (struct stat old{};
      access == FileAccess::kKeepMode && ::lstat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
    ::fchmod(fd.get(), old.st_mode & 07777);
  }
  if (!write_all(fd.get(), contents)) return fail(errno);
  if (::fsync(fd.get()) != 0) return fail(errno);
  // rename replaces a link in the file's place by the file itself, never its target.
  if (::rename(temp.c_str(), path.c_str()) != 0) return fail(errno);
  fd.close();  // releases the lock; the data is already on disk

  // Makes the rename itself durable; the new content is in place either way.
  Descriptor dir(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) ::fsync(dir.get());
  return true;
}

std::size_t remove_abandoned_temporaries(const std::string& directory,
                                         std::span<const std::string_view> names) {
  Descriptor dir(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return 0;
  // A second descriptor for the listing: closedir closes the one it is given.
  const int listed = ::dup(dir.get());
  if (listed < 0) return 0;
  DIR* stream = ::fdopendir(listed);
  if (stream == nullptr) {
    ::close(listed);
    return 0;
  }
  std::vector<std::string> abandoned;
  while (const dirent* entry = ::readdir(stream)) {
    if (is_temporary_of(entry->d_name, names)) abandoned.emplace_back(entry->d_name);
  }
  ::closedir(stream);

  std::size_t removed = 0;
  for (const std::string& name : abandoned) {
    if (remove_unheld(dir.get(), name)) ++removed;
  }
  return removed;
}

}  // namespace vastmere::platform
