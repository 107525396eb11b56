// Opening paths of any length: the kernel takes at most PATH_MAX bytes in one call, so a
// longer path is opened a run of whole components at a time, each relative to the last.
#pragma once

#include <string>

namespace vastmere::platform {

// As open(2), for a path of any length: a descriptor, or -1 with errno set. `flags` apply
// to the last component only (O_NOFOLLOW included), as with open(2).
int open_path(const std::string& path, int flags);

}  // namespace vastmere::platform
