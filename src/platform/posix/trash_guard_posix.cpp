// What the trash must refuse on Linux. The item is resolved as GIO's trash resolves it
// (the text made canonical without looking at the disk) and then as rename(2) does: the
// directories above the last name are followed, the last name itself is not. So a link
// named /tmp/l that points at /usr is only a link, while /tmp/root/usr with /tmp/root a
// link to "/" is /usr.
#include <gio/gio.h>
#include <sys/stat.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/posix/mountinfo.h"
#include "platform/shell.h"
#include "platform/state_files.h"

namespace vastmere::platform {
namespace {

constexpr std::uint64_t kMountTableLimit = 16 * 1024 * 1024;

// The top of each tree the system lives in; what lies below them may still go.
constexpr std::array<std::string_view, 16> kSystemTrees = {
    "/",       "/bin",  "/boot", "/dev",  "/etc", "/lib", "/lib32", "/lib64",
    "/libx32", "/proc", "/run",  "/sbin", "/srv", "/sys", "/usr",   "/var",
};

// Relative to the working directory, "." and ".." and repeated or trailing slashes
// removed, as GIO makes the path of the file it trashes.
std::string canonical_path(const std::string& path) {
  gchar* canonical = g_canonicalize_filename(path.c_str(), nullptr);
  std::string text = canonical;
  g_free(canonical);
  return text;
}

// The entry a rename of `path` would move. Where a directory above it cannot be
// resolved, the move cannot find it either; the text stays as it is.
std::string item_as_moved(const std::string& path) {
  const std::string canonical = canonical_path(path);
  const std::size_t slash = canonical.rfind('/');
  if (canonical == "/" || slash == std::string::npos) return canonical;
  const std::string parent = slash == 0 ? "/" : canonical.substr(0, slash);
  char* resolved = ::realpath(parent.c_str(), nullptr);
  if (resolved == nullptr) return canonical;
  std::string item = resolved;
  std::free(resolved);
  if (item != "/") item += '/';
  return item + canonical.substr(slash + 1);
}

bool is_listed_mount_point(const std::string& path) {
  auto table = read_file("/proc/self/mountinfo", kMountTableLimit);
  if (!table || !table.value()) return false;
  for (const MountEntry& mount : parse_mountinfo(**table)) {
    if (mount.mount_point == path) return true;
  }
  return false;
}

// A directory on another device than its parent, or its own parent: a mount point even
// when the mount table calls it by another name.
bool is_device_boundary(const std::string& path) {
  struct stat self {};
  struct stat parent {};
  if (::lstat(path.c_str(), &self) != 0 || !S_ISDIR(self.st_mode)) return false;
  if (::stat((path + "/..").c_str(), &parent) != 0) return false;
  return self.st_dev != parent.st_dev || self.st_ino == parent.st_ino;
}

// The home directory by its own name and by where it really is: moving either would
// take the user's home away.
bool is_home(const std::string& item) {
  const char* env = std::getenv("HOME");
  const std::string home = env != nullptr && *env == '/' ? env : g_get_home_dir();
  if (home.empty() || home.front() != '/') return false;
  if (item == item_as_moved(home)) return true;
  char* resolved = ::realpath(home.c_str(), nullptr);
  if (resolved == nullptr) return false;
  const bool same = item == resolved;
  std::free(resolved);
  return same;
}

}  // namespace

std::optional<TrashRefusal> trash_refusal(const std::string& path) {
  using Reason = TrashRefusal::Reason;
  if (path.find('\0') != std::string::npos) return std::nullopt;
  const std::string item = item_as_moved(path);
  for (const std::string_view tree : kSystemTrees) {
    if (item == tree) return TrashRefusal{Reason::kSystemDirectory, item};
  }
  if (is_home(item)) return TrashRefusal{Reason::kHomeDirectory, item};
  if (is_listed_mount_point(item) || is_device_boundary(item)) {
    return TrashRefusal{Reason::kMountPoint, item};
  }
  return std::nullopt;
}

}  // namespace vastmere::platform
