// The entries of one directory at once (a link in its place is not followed), for walks
// that change the directory while they go through it.
#pragma once

#include <string>
#include <vector>

#include "platform/expected.h"
#include "platform/file_system.h"

namespace vastmere::migrate {

struct DirectoryEntry {
  std::string name;
  platform::EntryInfo info;
};

// The entries, or the system's reason the directory cannot be listed.
Expected<std::vector<DirectoryEntry>> directory_entries(const std::string& dir);

}  // namespace vastmere::migrate
