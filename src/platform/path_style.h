// Every rule that looks at path text goes through a PathStyle: the windows style, whose
// rules are the product's own, and the posix style, their Linux meaning. Both are pure:
// what needs the system (mount points, device numbers) is passed in by the caller.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vastmere::platform {

// Device number of the volume holding a path, or nothing when it cannot be read.
using DeviceOf = std::function<std::optional<std::uint64_t>(std::string_view path)>;

class PathStyle {
 public:
  virtual ~PathStyle() = default;

  virtual std::string_view name() const = 0;  // "windows" or "posix"
  virtual char separator() const = 0;
  // Lookup key of a path: full Unicode lower case on windows, the path itself on posix.
  virtual std::string key(std::string_view path) const = 0;
  // Roots given to a scan or a directory refresh.
  virtual std::string normalize_scan_root(std::string_view text) const = 0;
  // Path arguments of commands (migration, watch, shell actions).
  virtual std::string normalize_arg(std::string_view text) const = 0;
  // Paths an AI assistant sends over the channel; the result is a lookup key.
  virtual std::string normalize_channel_path(std::string_view text) const = 0;
  // An absolute path on a local volume ("X:\..." on windows).
  virtual bool is_local_drive_path(std::string_view path) const = 0;
  // The root of the volume holding path; posix picks the longest mount point containing it.
  // Empty when the path is not a local drive path.
  virtual std::string volume_root(std::string_view path,
                                  std::span<const std::string> mount_points) const = 0;
  virtual bool same_volume(std::string_view a, std::string_view b,
                           const DeviceOf& device_of) const = 0;
  // Keys of the volume roots that the paths touch, sorted, unique, joined with ",";
  // empty when no path is a local drive path.
  virtual std::string scope_key(std::span<const std::string> paths,
                                std::span<const std::string> mount_points) const = 0;
  // Why the text cannot name a file on this system ("it contains a NUL character"), or
  // empty when it can. Checked before any path from outside reaches the system.
  virtual std::string path_problem(std::string_view path) const = 0;
  // System folders that walks and watches leave out, by directory name.
  virtual bool is_reserved_directory_name(std::string_view name) const = 0;
};

const PathStyle& windows_path_style();
const PathStyle& posix_path_style();
// The style of the system the program runs on.
const PathStyle& native_path_style();

}  // namespace vastmere::platform
