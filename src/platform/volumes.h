// The volumes of this machine with their label, file system and space figures.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/expected.h"

namespace vastmere::platform {

struct VolumeRecord {
  std::string mount;             // volume root as the system lists it ("C:\", "/", "/home")
  std::string label;             // empty when the volume has none or it cannot be read
  std::string fs;                // file system name; empty when it cannot be read
  std::uint64_t free_bytes = 0;  // all free space, not limited to the caller's quota
  std::uint64_t total_bytes = 0;
};

// Real storage volumes in the system's order; a volume whose space cannot be read is
// left out. Never fails.
std::vector<VolumeRecord> list_volumes();

// The file system that holds a folder (a link to one followed), as a destination sees it,
// whether or not list_volumes shows it.
struct FolderVolume {
  std::string fs;                // file system type; empty when it cannot be told
  std::uint64_t free_bytes = 0;  // what the calling user may still write there
};

// Fails with the system's text when the folder cannot be read or is no directory.
Expected<FolderVolume> folder_volume(const std::string& folder);

// Whether the path itself (a link is not followed) is where a volume is mounted: the
// system's root, any mount point, a bind mount included. False for what cannot be read.
bool is_mount_point(const std::string& path);

}  // namespace vastmere::platform
