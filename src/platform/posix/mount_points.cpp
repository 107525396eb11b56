/*
 * Answers mount questions for absolute paths the user names: it reads /proc/self/mountinfo through
 * parse_mountinfo, resolves paths with realpath and GLib's canonicalizer, and compares a
 * directory's device with its parent's. is_mount_point joins the device test with the table
 * lookup, and folder_volume reports a folder's free space and the type of its file system.
 */
#include "platform/posix/mount_points.h"

#include <gio/gio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cstdint>
#include <cstdlib>

#include "platform/file_system.h"
#include "platform/posix/error_text.h"
#include "platform/state_files.h"
#include "platform/volumes.h"

namespace vastmere::platform {
namespace {

constexpr std::uint64_t kMountTableLimit = 16 * 1024 * 1024;

std::string real_path(const std::string& path) {
  // With a null buffer realpath allocates the result, which is freed here after copying; a path
  // that cannot be resolved gives an empty text.
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return {};
  std::string out(resolved);
  std::free(resolved);
  return out;
}

bool lies_within(const std::string& path, const std::string& mount) {
  if (mount == "/") return true;
  // Whole components only: /home holds /home/x but not /homer.
  return path.starts_with(mount) && (path.size() == mount.size() || path[mount.size()] == '/');
}

// The type of the file system mounted where `real` lies: the longest mount point holding
// it, the later of two on the same point (the later one hides the earlier).
std::string file_system_type(const std::string& real) {
  std::string type;
  std::size_t best = 0;
  for (const MountEntry& mount : read_mount_table()) {
    if (!mount.mount_point.starts_with('/') || !lies_within(real, mount.mount_point)) continue;
    // The >= lets a later entry on the same point replace an earlier one; "/" always qualifies, as
    // every absolute path lies within it.
    if (mount.mount_point.size() >= best) {
      best = mount.mount_point.size();
      type = mount.fs_type;
    }
  }
  return type;
}

}  // namespace

std::vector<MountEntry> read_mount_table() {
  auto table = read_file("/proc/self/mountinfo", kMountTableLimit);
  if (!table || !table.value()) return {};
  return parse_mountinfo(**table);
}

std::string item_as_moved(const std::string& path) {
  gchar* canonical_text = g_canonicalize_filename(path.c_str(), nullptr);
  const std::string canonical = canonical_text;
  g_free(canonical_text);
  const std::size_t slash = canonical.rfind('/');
  if (canonical == "/" || slash == std::string::npos) return canonical;
  // E.g. /a/b/../c/ becomes /a/c; then /a is resolved, so a link from /a to /x gives /x/c while c
  // itself is not followed.
  std::string item = real_path(slash == 0 ? "/" : canonical.substr(0, slash));
  if (item.empty()) return canonical;
  if (item != "/") item += '/';
  return item + canonical.substr(slash + 1);
}

bool is_listed_mount_point(const std::string& path) {
  for (const MountEntry& mount : read_mount_table()) {
    if (mount.mount_point == path) return true;
  }
  return false;
}

bool is_device_boundary(const std::string& path) {
  struct stat self {};
  struct stat parent {};
  if (::lstat(path.c_str(), &self) != 0 || !S_ISDIR(self.st_mode)) return false;
  if (::stat((path + "/..").c_str(), &parent) != 0) return false;
  // An equal inode on the same device means the directory is its own parent, as "/" is.
  return self.st_dev != parent.st_dev || self.st_ino == parent.st_ino;
}

std::string moved_item_path(const std::string& path) {
  return path.starts_with('/') ? item_as_moved(path) : path;
}

std::string resolved_path(const std::string& path) {
  return path.starts_with('/') ? real_path(path) : std::string();
}

bool is_mount_point(const std::string& path) {
  if (!path.starts_with('/')) return false;
  // Relative paths never count; the table test uses the path as a rename would see it.
  return is_device_boundary(path) || is_listed_mount_point(item_as_moved(path));
}

Expected<FolderVolume> folder_volume(const std::string& folder) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return Expected<FolderVolume>::failure(error_text(errno));
  if (!S_ISDIR(st.st_mode)) return Expected<FolderVolume>::failure(error_text(ENOTDIR));
  struct statvfs vfs {};
  if (::statvfs(folder.c_str(), &vfs) != 0) {
    return Expected<FolderVolume>::failure(error_text(errno));
  }
  // E.g. 1000 available fragments of 4096 bytes give 4,096,000 free bytes; f_bsize is used when
  // the fragment size is zero.
  const std::uint64_t unit = vfs.f_frsize != 0 ? vfs.f_frsize : vfs.f_bsize;
  FolderVolume volume;
  // What the user can write, as df shows it: blocks reserved for root are not free to them.
  volume.free_bytes = static_cast<std::uint64_t>(vfs.f_bavail) * unit;
  volume.fs = file_system_type(real_path(folder));
  return volume;
}

}  // namespace vastmere::platform
