#include "migrate/migrate_paths.h"

namespace vastmere::migrate {

MigratePaths migrate_paths(std::string_view src, std::string_view dest_root,
                           const platform::PathStyle& style) {
  const char separator = style.separator();
  MigratePaths paths;
  paths.src = style.normalize_arg(src);
  paths.dest_root = style.normalize_arg(dest_root);
  const std::size_t last = paths.src.rfind(separator);
  paths.name = last == std::string::npos ? paths.src : paths.src.substr(last + 1);
  paths.dest_path = paths.dest_root;
  // On windows a volume root keeps its own backslash ("D:\" + "\Data"), which the system
  // accepts and the engine uses alike; on posix "//" at the start means something of its
  // own, so "/" + "Data" is "/Data".
  if (style.name() == "windows" || paths.dest_path.empty() || paths.dest_path.back() != separator) {
    paths.dest_path += separator;
  }
  paths.dest_path += paths.name;
  return paths;
}

bool is_within(std::string_view path, std::string_view directory,
               const platform::PathStyle& style) {
  const std::string key = style.key(path);
  std::string prefix = style.key(directory);
  if (key == prefix) return true;
  if (prefix.empty()) return false;
  if (prefix.back() != style.separator()) prefix += style.separator();
  return key.size() > prefix.size() && key.starts_with(prefix);
}

std::string child_path(std::string_view dir, std::string_view name,
                       const platform::PathStyle& style) {
  std::string out(dir);
  if (out.empty() || out.back() != style.separator()) out += style.separator();
  out += name;
  return out;
}

std::string parent_text(std::string_view path, const platform::PathStyle& style) {
  const std::size_t last = path.rfind(style.separator());
  if (last == std::string_view::npos) return {};
  if (last == 0) return std::string(1, style.separator());
  return std::string(path.substr(0, last));
}

}  // namespace vastmere::migrate
