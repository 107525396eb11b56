// What the migration pre-check learns from the system about a source and a destination
// folder, gathered once and then judged by text rules alone.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "migrate/migrate_paths.h"
#include "migrate/tree_stats.h"
#include "platform/volumes.h"

namespace vastmere::migrate {

struct SourceFacts {
  bool read = false;            // its metadata was read (links not followed)
  bool is_directory = false;    // a directory, not a link to one
  bool is_link = false;         // a symbolic link or junction
  bool is_mount_point = false;  // where a volume is mounted
  std::string resolved;         // where it really lies, its last name not followed
  std::string fs;               // file system of the folder holding it; empty when unknown
  TreeStats stats;
};

struct DestinationFacts {
  bool looked_up = false;     // the system was asked about it
  bool is_directory = false;  // a directory, or a link to one
  std::string resolved;       // where it really lies, every link followed
  std::optional<platform::FolderVolume> volume;
  bool dest_path_exists = false;  // something is already at the migration's target
};

struct CheckFacts {
  MigratePaths paths;
  SourceFacts source;
  DestinationFacts destination;
  bool same_volume = false;
};

}  // namespace vastmere::migrate
