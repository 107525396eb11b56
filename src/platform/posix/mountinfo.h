// The Linux mount table as /proc/self/mountinfo lists it, and the choice of the mounts
// that hold real storage. Pure: the text is read by the caller.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vastmere::platform {

struct MountEntry {
  std::uint64_t mount_id = 0;
  std::uint64_t parent_id = 0;
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  std::string root;         // the directory of the file system that is mounted
  std::string mount_point;  // where it is mounted, octal escapes decoded
  std::string fs_type;      // "ext4", "nfs4", "fuse.sshfs"
  std::string source;       // "/dev/sda1", "server:/export", "proc"
};

// One entry per well-formed line, in the file's order; malformed lines are skipped.
// Octal escapes such as "\040" (space) are decoded in every text field.
std::vector<MountEntry> parse_mountinfo(std::string_view text);

// The mounts that hold real storage: block devices, network file systems and "/" whatever
// its type; never pseudo file systems or read-only images such as snaps. A mount hidden by
// a later mount on the same point is gone; a file system mounted more than once (same
// device, same directory within it) is kept once, at its shortest mount point. Sorted with
// "/" first, then by mount point.
std::vector<MountEntry> select_storage_mounts(std::vector<MountEntry> entries);

}  // namespace vastmere::platform
