// The paths a migration works with, derived from its two path arguments by the path
// style's text rules alone. The arguments themselves are normalised by
// PathStyle::normalize_arg, shared with the other path commands.
#pragma once

#include <string>
#include <string_view>

#include "platform/path_style.h"

namespace vastmere::migrate {

struct MigratePaths {
  std::string src;        // the source directory, normalised
  std::string dest_root;  // the destination folder, normalised
  std::string name;       // the source's last name; empty for a root
  std::string dest_path;  // the directory the migration would create
};

MigratePaths migrate_paths(std::string_view src, std::string_view dest_root,
                           const platform::PathStyle& style);

// Whether `path` is `directory` itself or lies below it, compared by the style's keys.
bool is_within(std::string_view path, std::string_view directory, const platform::PathStyle& style);

// `name` inside the directory `dir`, joined with the style's separator.
std::string child_path(std::string_view dir, std::string_view name,
                       const platform::PathStyle& style);

// The directory holding `path` by its text: what comes before its last separator.
std::string parent_text(std::string_view path, const platform::PathStyle& style);

}  // namespace vastmere::migrate
