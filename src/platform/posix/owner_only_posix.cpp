// Walks the data directory by descriptors opened without following links, so that an
// entry swapped for a link meanwhile changes nothing outside it.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/owner_only.h"
#include "platform/posix/descriptor.h"

namespace vastmere::platform {
namespace {

using Result = Expected<bool, ForeignEntry>;

// The program makes two levels; anything deeper than this was not made by it.
constexpr int kMaxDepth = 16;

Result foreign(const std::string& path, const struct stat& st) {
  return Result::failure({path, "UID " + std::to_string(st.st_uid)});
}

std::vector<std::string> names_in(int dir) {
  std::vector<std::string> names;
  const int listed = ::dup(dir);
  if (listed < 0) return names;
  DIR* stream = ::fdopendir(listed);
  if (stream == nullptr) {
    ::close(listed);
    return names;
  }
  while (const dirent* entry = ::readdir(stream)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(stream);
  return names;
}

// Sets the mode of `name` in `dir` without following a link there. Where the system
// cannot do that by name, the entry is opened (never through a link) and changed by its
// descriptor.
void set_mode(int dir, const std::string& name, mode_t mode) {
  if (::fchmodat(dir, name.c_str(), mode, AT_SYMLINK_NOFOLLOW) == 0) return;
  if (errno != ENOTSUP && errno != EOPNOTSUPP && errno != ENOSYS) return;
  Descriptor fd(
      ::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.get() >= 0) ::fchmod(fd.get(), mode);
}

Result fix_entries(int dir, const std::string& path, int depth) {
  const uid_t user = ::geteuid();
  for (const std::string& name : names_in(dir)) {
    const std::string entry = path + "/" + name;
    struct stat st {};
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone
    if (st.st_uid != user) return foreign(entry, st);
    if (S_ISLNK(st.st_mode)) continue;
    const bool directory = S_ISDIR(st.st_mode);
    const mode_t wanted = directory ? 0700 : 0600;
    if ((st.st_mode & 07777) != wanted) set_mode(dir, name, wanted);
    if (!directory || depth >= kMaxDepth) continue;
    Descriptor sub(::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat opened {};
    if (sub.get() < 0 || ::fstat(sub.get(), &opened) != 0 || opened.st_dev != st.st_dev ||
        opened.st_ino != st.st_ino) {
      continue;  // replaced meanwhile: not what was judged
    }
    if (auto fixed = fix_entries(sub.get(), entry, depth + 1); !fixed) return fixed;
  }
  return true;
}

}  // namespace

Result make_owner_only(const std::string& root) {
  constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
  int fd = ::open(root.c_str(), kFlags);
  if (struct stat named{}; fd < 0 && errno == EACCES && ::stat(root.c_str(), &named) == 0) {
    // A directory its owner cannot read is still theirs to open up.
    if (named.st_uid != ::geteuid()) return foreign(root, named);
    if (::chmod(root.c_str(), 0700) == 0) fd = ::open(root.c_str(), kFlags);
  }
  Descriptor dir(fd);
  if (dir.get() < 0) return true;
  struct stat st {};
  if (::fstat(dir.get(), &st) != 0) return true;
  if (st.st_uid != ::geteuid()) return foreign(root, st);
  if ((st.st_mode & 07777) != 0700) ::fchmod(dir.get(), 0700);
  return fix_entries(dir.get(), root, 1);
}

}  // namespace vastmere::platform
