// The Linux meaning of the path rules: "/" as separator, names compared byte for byte,
// volumes are mount points and devices.
#include <set>

#include "platform/path_style.h"
#include "platform/path_text.h"

namespace vastmere::platform {
namespace {

// Whether `path` is `mount` or lies below it, component by component ("/home2" is not
// below "/home").
bool lies_within(std::string_view path, std::string_view mount) {
  if (mount == "/") return true;
  if (path.size() < mount.size() || path.substr(0, mount.size()) != mount) return false;
  return path.size() == mount.size() || path[mount.size()] == '/';
}

void drop_trailing_slashes(std::string& s) {
  while (s.size() > 1 && s.back() == '/') s.pop_back();
}

class PosixPathStyle final : public PathStyle {
 public:
  std::string_view name() const override { return "posix"; }
  char separator() const override { return '/'; }

  // Linux names are case-sensitive: lower-casing would merge "A" and "a".
  std::string key(std::string_view path) const override { return std::string(path); }

  std::string normalize_scan_root(std::string_view text) const override {
    std::string s = collapse_runs(trim_space(text), '/');
    drop_trailing_slashes(s);
    return s;
  }

  std::string normalize_arg(std::string_view text) const override {
    std::string s(trim_space(text));
    drop_trailing_slashes(s);
    return s;
  }

  std::string normalize_channel_path(std::string_view text) const override {
    std::string_view t = trim_space(text);
    while (!t.empty() && t.front() == '"') t.remove_prefix(1);
    while (!t.empty() && t.back() == '"') t.remove_suffix(1);
    std::string s(t);
    drop_trailing_slashes(s);
    return s;
  }

  bool is_local_drive_path(std::string_view path) const override {
    return !path.empty() && path.front() == '/';
  }

  std::string volume_root(std::string_view path,
                          std::span<const std::string> mount_points) const override {
    if (!is_local_drive_path(path)) return {};
    // Tolerate doubled and trailing slashes in the path.
    std::string p = collapse_runs(path, '/');
    drop_trailing_slashes(p);
    // Every absolute path lies on the root file system at least.
    std::string_view best = "/";
    for (const auto& mount : mount_points) {
      if (is_local_drive_path(mount) && mount.size() > best.size() && lies_within(p, mount)) {
        best = mount;
      }
    }
    return std::string(best);
  }

  bool same_volume(std::string_view a, std::string_view b,
                   const DeviceOf& device_of) const override {
    if (!is_local_drive_path(a) || !is_local_drive_path(b) || !device_of) return false;
    const auto da = device_of(a);
    const auto db = device_of(b);
    return da && db && *da == *db;
  }

  // The system's calls take NUL-terminated text: a NUL would silently cut the path short.
  std::string path_problem(std::string_view path) const override {
    return path.find('\0') == std::string_view::npos ? std::string()
                                                     : "it contains a NUL character";
  }

  bool is_reserved_directory_name(std::string_view) const override { return false; }

  std::string scope_key(std::span<const std::string> paths,
                        std::span<const std::string> mount_points) const override {
    std::set<std::string> roots;
    for (const auto& path : paths) {
      std::string root = volume_root(trim_space(path), mount_points);
      if (!root.empty()) roots.insert(std::move(root));
    }
    return join(roots, ',');
  }
};

}  // namespace

const PathStyle& posix_path_style() {
  static const PosixPathStyle style;
  return style;
}

}  // namespace vastmere::platform
