// Volumes from the mount table: statvfs for the figures, udev's by-label links for labels.
#include <dirent.h>
#include <glib.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "platform/posix/volumes_posix.h"

#include "platform/path_text.h"
#include "platform/posix/mountinfo.h"

namespace vastmere::platform {
namespace {

std::string read_text(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string real_path(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return {};
  std::string out(resolved);
  std::free(resolved);
  return out;
}

// udev writes unsafe bytes of a label as "\xHH" ("My\x20Disk").
std::string decode_label(std::string_view name) {
  std::string out;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (name[i] == '\\' && i + 3 < name.size() && name[i + 1] == 'x' &&
        hex_digit_value(name[i + 2]) >= 0 && hex_digit_value(name[i + 3]) >= 0) {
      out.push_back(
          static_cast<char>(hex_digit_value(name[i + 2]) * 16 + hex_digit_value(name[i + 3])));
      i += 3;
    } else {
      out.push_back(name[i]);
    }
  }
  return out;
}

// Labels by the real path of their device ("/dev/sda1" → "Data").
std::map<std::string, std::string> labels_by_device(const std::string& dir) {
  std::map<std::string, std::string> labels;
  DIR* stream = ::opendir(dir.c_str());
  if (stream == nullptr) return labels;
  while (const dirent* entry = ::readdir(stream)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    std::string device = real_path(dir + "/" + std::string(name));
    if (!device.empty()) labels.emplace(std::move(device), decode_label(name));
  }
  ::closedir(stream);
  return labels;
}

// The page receives JSON, which holds UTF-8 only; stray bytes become U+FFFD.
std::string valid_utf8(const std::string& text) {
  if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return text;
  gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  std::string out(valid);
  g_free(valid);
  return out;
}

bool is_directory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool read_space(const std::string& path, VolumeRecord& record) {
  struct statvfs vfs {};
  if (::statvfs(path.c_str(), &vfs) != 0) return false;
  const std::uint64_t unit = vfs.f_frsize != 0 ? vfs.f_frsize : vfs.f_bsize;
  // What the user can write, as df shows it: blocks reserved for root are not free to them.
  record.free_bytes = static_cast<std::uint64_t>(vfs.f_bavail) * unit;
  record.total_bytes = static_cast<std::uint64_t>(vfs.f_blocks) * unit;
  return true;
}

}  // namespace

std::vector<VolumeRecord> volumes_from_mountinfo(std::string_view mountinfo,
                                                 const std::string& labels_dir) {
  std::vector<VolumeRecord> volumes;
  auto mounts = select_storage_mounts(parse_mountinfo(mountinfo));
  if (mounts.empty()) {
    // Without a readable mount table the root still exists.
    MountEntry root;
    root.mount_point = "/";
    mounts.push_back(root);
  }
  const auto labels = labels_by_device(labels_dir);
  for (const auto& mount : mounts) {
    // Containers bind-mount single files (/etc/hosts) from the host's disk.
    if (!is_directory(mount.mount_point)) continue;
    VolumeRecord record;
    if (!read_space(mount.mount_point, record)) continue;
    record.mount = valid_utf8(mount.mount_point);
    record.fs = valid_utf8(mount.fs_type);
    // Only a device node can have a label link; "server:/export" is not a path here.
    if (mount.source.starts_with("/")) {
      const auto label = labels.find(real_path(mount.source));
      if (label != labels.end()) record.label = valid_utf8(label->second);
    }
    volumes.push_back(std::move(record));
  }
  return volumes;
}

std::vector<VolumeRecord> list_volumes() {
  return volumes_from_mountinfo(read_text("/proc/self/mountinfo"), "/dev/disk/by-label");
}

}  // namespace vastmere::platform
