// Where volumes are mounted, as the Linux back end tells it for paths the user names:
// by the mount table and by device boundaries, so that a bind mount counts as well as a
// mount that the table calls by another name.
#pragma once

#include <string>
#include <vector>

#include "platform/posix/mountinfo.h"

namespace vastmere::platform {

// The mount table of this process; empty when it cannot be read.
std::vector<MountEntry> read_mount_table();

// The entry a rename of the absolute `path` would move: "." and ".." and repeated or
// trailing slashes removed, the directories above the last name followed, the last name
// itself not. Where a directory above cannot be resolved the canonical text stays.
std::string item_as_moved(const std::string& path);

// Whether `path` is listed in the mount table as a mount point, exactly.
bool is_listed_mount_point(const std::string& path);

// A directory (not a link) on another device than its parent, or its own parent ("/").
bool is_device_boundary(const std::string& path);

}  // namespace vastmere::platform
