// The volumes of this machine with their label, file system and space figures.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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

}  // namespace vastmere::platform
