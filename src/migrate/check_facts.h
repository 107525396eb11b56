// What the migration pre-check learns from the system about a source and a destination
// folder, gathered once and then judged by text rules alone.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "migrate/migrate_paths.h"
#include "migrate/migration_journal.h"
#include "migrate/tree_stats.h"
#include "platform/file_system.h"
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
  std::optional<platform::FileIdentity> identity;
  std::optional<platform::FileIdentity> parent_identity;  // of the folder holding it
  DirectoryIdentities directories;                        // every directory below it
};

struct DestinationFacts {
  bool looked_up = false;     // the system was asked about it
  bool is_directory = false;  // a directory, or a link to one
  std::string resolved;       // where it really lies, every link followed
  std::optional<platform::FolderVolume> volume;
  bool dest_path_exists = false;  // something is already at the migration's target
  std::optional<platform::FileIdentity> dest_path_identity;
  // The folder and each folder above it up to the root, links followed.
  std::vector<platform::FileIdentity> chain;
};

// Places of the program and the user that no migration may touch, resolved.
struct ProtectedPlaces {
  std::string data_dir;
  std::string home;
};

struct CheckFacts {
  MigratePaths paths;
  SourceFacts source;
  DestinationFacts destination;
  bool same_volume = false;
  ProtectedPlaces protected_places;
  // The engine's journal; a text when it cannot be read (then nothing may start).
  MigrationJournal journal;
  std::string journal_error;
  // The run under way for this source and destination, when there is one.
  std::optional<ActiveMigration> unfinished;
};

}  // namespace vastmere::migrate
