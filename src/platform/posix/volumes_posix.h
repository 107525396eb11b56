// The steps of the Linux volume listing behind list_volumes, with the system's sources
// passed in so they can be exercised against prepared ones.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/volumes.h"

namespace vastmere::platform {

// Volumes for a mount table's text: its storage mounts that are directories and whose
// space can be read, labelled from a udev-style by-label directory of device links.
std::vector<VolumeRecord> volumes_from_mountinfo(std::string_view mountinfo,
                                                 const std::string& labels_dir);

}  // namespace vastmere::platform
