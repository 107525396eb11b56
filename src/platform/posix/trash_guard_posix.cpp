// What the trash must refuse on Linux. The item is resolved as GIO's trash resolves it
// (the text made canonical without looking at the disk) and then as rename(2) does: the
// directories above the last name are followed, the last name itself is not. So a link
// named /tmp/l that points at /usr is only a link, while /tmp/root/usr with /tmp/root a
// link to "/" is /usr.
#include <glib.h>
#include <sys/stat.h>

#include <array>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "platform/posix/mount_points.h"
#include "platform/shell.h"

namespace vastmere::platform {
namespace {

using Reason = TrashRefusal::Reason;
using Identity = std::pair<dev_t, ino_t>;

// The top of each tree the system lives in; what lies below them may still go.
constexpr std::array<std::string_view, 16> kSystemTrees = {
    "/",       "/bin",  "/boot", "/dev",  "/etc", "/lib", "/lib32", "/lib64",
    "/libx32", "/proc", "/run",  "/sbin", "/srv", "/sys", "/usr",   "/var",
};

std::string real_path(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return {};
  std::string out(resolved);
  std::free(resolved);
  return out;
}

std::string home_directory() {
  const char* env = std::getenv("HOME");
  return env != nullptr && *env == '/' ? env : g_get_home_dir();
}

}  // namespace

struct TrashGuard::Places {
  // The first reason given to a name or an identity wins: the home before what holds it.
  std::map<std::string, Reason, std::less<>> names;
  std::map<Identity, Reason> identities;
  std::set<std::string, std::less<>> mount_points;

  // The directory as it is named and as it resolves, and every directory above it.
  void keep(const std::string& directory, Reason itself, Reason above) {
    if (directory.empty() || directory.front() != '/') return;
    for (std::string name : {item_as_moved(directory), real_path(directory)}) {
      Reason reason = itself;
      while (!name.empty()) {
        names.emplace(name, reason);
        struct stat st {};
        if (::stat(name.c_str(), &st) == 0)
          identities.emplace(Identity{st.st_dev, st.st_ino}, reason);
        if (name == "/") break;
        const std::size_t slash = name.rfind('/');
        name = slash == 0 ? "/" : name.substr(0, slash);
        reason = above;
      }
    }
  }
};

TrashGuard::TrashGuard(const std::string& data_directory) {
  auto places = std::make_unique<Places>();
  places->keep(home_directory(), Reason::kHomeDirectory, Reason::kAboveHome);
  places->keep(data_directory, Reason::kDataDirectory, Reason::kAboveDataDirectory);
  for (const MountEntry& mount : read_mount_table()) places->mount_points.insert(mount.mount_point);
  places_ = std::move(places);
}

TrashGuard::~TrashGuard() = default;

std::optional<TrashRefusal> TrashGuard::refusal(const std::string& path) const {
  if (path.find('\0') != std::string::npos) return std::nullopt;
  const std::string item = item_as_moved(path);
  for (const std::string_view tree : kSystemTrees) {
    if (item == tree) return TrashRefusal{Reason::kSystemDirectory, item};
  }
  if (auto named = places_->names.find(item); named != places_->names.end()) {
    return TrashRefusal{named->second, item};
  }
  // The same directory by another name; a link is only a link.
  struct stat st {};
  if (::lstat(item.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    if (auto same = places_->identities.find({st.st_dev, st.st_ino});
        same != places_->identities.end()) {
      return TrashRefusal{same->second, item};
    }
  }
  if (places_->mount_points.contains(item) || is_device_boundary(item)) {
    return TrashRefusal{Reason::kMountPoint, item};
  }
  return std::nullopt;
}

}  // namespace vastmere::platform
