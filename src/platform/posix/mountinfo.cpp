/*
 * Parses the kernel's mountinfo text into MountEntry records and picks the mounts that hold user
 * storage. parse_mountinfo cuts the text into lines and parse_line splits each at spaces, finds
 * the "-" that ends the optional fields and unescapes the path fields; lines it cannot read are
 * dropped. select_storage_mounts then keeps the top mount on each point, drops what holds_storage
 * rejects, folds mounts of the same directory on the same device into one, and sorts the result by
 * mount point.
 */
#include "platform/posix/mountinfo.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <set>
#include <tuple>

namespace vastmere::platform {
namespace {

// Pseudo and image file systems: never storage the user can fill, except when mounted at "/".
const std::set<std::string_view> kPseudoTypes = {"proc",
                                                 "sysfs",
                                                 "cgroup",
                                                 "cgroup2",
                                                 "tmpfs",
                                                 "devtmpfs",
                                                 "devpts",
                                                 "mqueue",
                                                 "overlay",
                                                 "overlayfs",
                                                 "aufs",
                                                 "shiftfs",
                                                 "squashfs",
                                                 "erofs",
                                                 "debugfs",
                                                 "tracefs",
                                                 "securityfs",
                                                 "pstore",
                                                 "efivarfs",
                                                 "bpf",
                                                 "configfs",
                                                 "fusectl",
                                                 "hugetlbfs",
                                                 "autofs",
                                                 "binfmt_misc",
                                                 "rpc_pipefs",
                                                 "nfsd",
                                                 "nsfs",
                                                 "ramfs",
                                                 "selinuxfs",
                                                 "devfs",
                                                 "usbfs",
                                                 "fuse.gvfsd-fuse",
                                                 "fuse.portal",
                                                 "fuse.lxcfs",
                                                 "fuse.snapfuse",
                                                 "fuse.fuse-overlayfs",
                                                 "fuse.squashfuse"};

// File systems whose source is not a local device node but which hold real data.
const std::set<std::string_view> kSourcelessStorageTypes = {"nfs",          "nfs4",
                                                            "cifs",         "smb3",
                                                            "smbfs",        "9p",
                                                            "virtiofs",     "ceph",
                                                            "glusterfs",    "fuse.glusterfs",
                                                            "fuse.sshfs",   "fuse.rclone",
                                                            "fuse.s3fs",    "fuse.ceph",
                                                            "fuse.cephfs",  "afs",
                                                            "lustre",       "beegfs",
                                                            "gpfs",         "davfs",
                                                            "fuse.davfs",   "fuse.gcsfuse",
                                                            "fuse.juicefs", "fuse.mergerfs",
                                                            "vboxsf",       "fuse.vmhgfs-fuse",
                                                            "drvfs",        "zfs"};

// Each single space ends a field, so two spaces in a row give an empty field and a line without
// spaces gives one field; since the kernel escapes spaces inside names, those never split a field
// here.
std::vector<std::string_view> split_fields(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  while (true) {
    const std::size_t space = line.find(' ', start);
    if (space == std::string_view::npos) {
      fields.push_back(line.substr(start));
      return fields;
    }
    fields.push_back(line.substr(start, space - start));
    start = space + 1;
  }
}

bool is_octal(char c) { return c >= '0' && c <= '7'; }

// The kernel writes space, tab, newline and backslash as "\ooo".
std::string unescape(std::string_view text) {
  // Three octal digits reach up to 511, and only values up to 255 are bytes, so a larger escape is
  // copied as it stands; e.g. \134 is 1*64 + 3*8 + 4 = 92. The escape needs all three digits
  // before the end of the text.
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 3 < text.size() && is_octal(text[i + 1]) && is_octal(text[i + 2]) &&
        is_octal(text[i + 3])) {
      const int value = (text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 + (text[i + 3] - '0');
      if (value <= 0xFF) {
        out.push_back(static_cast<char>(value));
        i += 3;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

template <class T>
bool parse_number(std::string_view text, T& value) {
  // The whole text must be a number: from_chars has to consume every character, so "8" parses but
  // "8a" does not, and a value out of range for T fails too.
  if (text.empty()) return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size();
}

bool parse_line(std::string_view line, MountEntry& entry) {
  const auto fields = split_fields(line);
  // id, parent, major:minor, root, mount point, options, optional fields..., "-", type, source
  if (fields.size() < 9) return false;
  // The optional fields start at index 6, so the search begins there; at least the type and the
  // source must follow the "-".
  const auto dash = std::find(fields.begin() + 6, fields.end(), std::string_view("-"));
  if (dash == fields.end() || fields.end() - dash < 3) return false;
  const std::string_view dev = fields[2];
  const std::size_t colon = dev.find(':');
  if (colon == std::string_view::npos) return false;
  // E.g. fields 36, 35 and 98:0 give ids 36 and 35, major 98 and minor 0.
  if (!parse_number(fields[0], entry.mount_id) || !parse_number(fields[1], entry.parent_id) ||
      !parse_number(dev.substr(0, colon), entry.major) ||
      !parse_number(dev.substr(colon + 1), entry.minor)) {
    return false;
  }
  entry.root = unescape(fields[3]);
  entry.mount_point = unescape(fields[4]);
  entry.fs_type = unescape(dash[1]);
  entry.source = unescape(dash[2]);
  // A mount point that is not absolute rejects the line, and parse_mountinfo drops the entry even
  // though its fields were filled.
  return !entry.mount_point.empty() && entry.mount_point.front() == '/';
}

bool is_block_device_source(const std::string& source) {
  // /dev/fuse is excluded although it lies under /dev/.
  return source.starts_with("/dev/") && source != "/dev/fuse";
}

bool holds_storage(const MountEntry& entry) {
  // The root always counts, whatever its type, because it is checked before the pseudo list; any
  // other mount with a listed pseudo type is refused even with a /dev/ source.
  if (entry.mount_point == "/") return true;
  if (kPseudoTypes.contains(entry.fs_type)) return false;
  return is_block_device_source(entry.source) || kSourcelessStorageTypes.contains(entry.fs_type);
}

// "/" is a prefix of every other mount point, so byte order puts it first.
bool mount_order(const MountEntry& a, const MountEntry& b) { return a.mount_point < b.mount_point; }

}  // namespace

std::vector<MountEntry> parse_mountinfo(std::string_view text) {
  std::vector<MountEntry> entries;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    // A last line without a newline is still read; a trailing newline ends the loop without an
    // extra entry, and an empty line fails the field count.
    if (end == std::string_view::npos) end = text.size();
    MountEntry entry;
    if (parse_line(text.substr(start, end - start), entry)) entries.push_back(std::move(entry));
    start = end + 1;
  }
  return entries;
}

std::vector<MountEntry> select_storage_mounts(std::vector<MountEntry> entries) {
  // Only the last mount on a point is visible; the ones below it cannot be reached.
  std::map<std::string, std::size_t> top;
  // A later index overwrites an earlier one on the same point, so each point keeps its last line.
  for (std::size_t i = 0; i < entries.size(); ++i) top[entries[i].mount_point] = i;

  // One entry per (device, directory within it): the shortest mount point.
  std::map<std::tuple<std::uint32_t, std::uint32_t, std::string>, MountEntry> chosen;
  // Each index appears once in top, so an entry moved out of entries is never read again.
  for (const auto& [point, index] : top) {
    MountEntry& entry = entries[index];
    if (!holds_storage(entry)) continue;
    // Mounts share a key when they show the same directory of one device, e.g. that device's root
    // at /mnt/data and at /srv/x; the shorter /srv/x, 6 bytes against 9, is kept, and equal
    // lengths keep the byte-smaller point.
    auto id = std::make_tuple(entry.major, entry.minor, entry.root);
    auto it = chosen.find(id);
    if (it == chosen.end()) {
      chosen.emplace(std::move(id), std::move(entry));
    } else if (entry.mount_point.size() < it->second.mount_point.size() ||
               (entry.mount_point.size() == it->second.mount_point.size() &&
                entry.mount_point < it->second.mount_point)) {
      it->second = std::move(entry);
    }
  }

  std::vector<MountEntry> out;
  out.reserve(chosen.size());
  for (auto& [id, entry] : chosen) out.push_back(std::move(entry));
  // The map is ordered by device, so the result is sorted again by mount point.
  std::sort(out.begin(), out.end(), mount_order);
  return out;
}

}  // namespace vastmere::platform
