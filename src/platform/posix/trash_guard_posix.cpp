// What the trash must refuse on Linux. The item is resolved as GIO's trash resolves it
// (the text made canonical without looking at the disk) and then as rename(2) does: the
// directories above the last name are followed, the last name itself is not. So a link
// named /tmp/l that points at /usr is only a link, while /tmp/root/usr with /tmp/root a
// link to "/" is /usr.
#include <glib.h>

#include <array>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/posix/mount_points.h"
#include "platform/shell.h"

namespace vastmere::platform {
namespace {

// The top of each tree the system lives in; what lies below them may still go.
constexpr std::array<std::string_view, 16> kSystemTrees = {
    "/",       "/bin",  "/boot", "/dev",  "/etc", "/lib", "/lib32", "/lib64",
    "/libx32", "/proc", "/run",  "/sbin", "/srv", "/sys", "/usr",   "/var",
};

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
