/*
 * Checks two steps of reading the mount table from literal text, so no system file is read.
 * parse_mountinfo turns the whole text into one MountEntry per well-formed line, splitting the
 * device into major and minor and decoding octal escapes in paths. select_storage_mounts then
 * takes that vector and keeps the mounts that count as storage, one per mount point. Its output
 * comes back sorted by mount point, not in input order, as the expected lists show.
 */
#include "platform/posix/mountinfo.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vastmere::platform {
namespace {

// Collects the mount points in entry order, so a whole selection can be checked with one
// comparison against an expected list.
std::vector<std::string> mount_points(const std::vector<MountEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.mount_point);
  return out;
}

TEST(ParseMountinfo, ReadsEveryFieldAndDecodesEscapes) {
  // The first line has two optional fields before the lone "-", so type and source must be found
  // after that separator rather than at fixed positions. The other lines carry \134, \040 and \011
  // escapes, which must come back as a backslash, a space and a tab.
  const auto entries = parse_mountinfo(
      "60 28 254:1 / /home rw,relatime shared:5 master:1 - ext4 /dev/vda1 rw,discard\n"
      "66 28 8:17 /a\\134b /media/u/My\\040Disk rw,nosuid - vfat /dev/sdb1 rw\n"
      "67 28 0:50 / /mnt/tab\\011x rw - nfs4 server:/export\\040dir rw,vers=4.2");
  ASSERT_EQ(entries.size(), 3u);
  const MountEntry& home = entries[0];
  // "254:1" is split at the colon into major 254 and minor 1.
  EXPECT_EQ(home.mount_id, 60u);
  EXPECT_EQ(home.parent_id, 28u);
  EXPECT_EQ(home.major, 254u);
  EXPECT_EQ(home.minor, 1u);
  EXPECT_EQ(home.root, "/");
  EXPECT_EQ(home.mount_point, "/home");
  EXPECT_EQ(home.fs_type, "ext4");
  EXPECT_EQ(home.source, "/dev/vda1");

  EXPECT_EQ(entries[1].root, "/a\\b");
  EXPECT_EQ(entries[1].mount_point, "/media/u/My Disk");
  EXPECT_EQ(entries[1].fs_type, "vfat");
  EXPECT_EQ(entries[2].mount_point, "/mnt/tab\tx");  // last line without a newline
  EXPECT_EQ(entries[2].source, "server:/export dir");
  EXPECT_EQ(entries[2].major, 0u);
  EXPECT_EQ(entries[2].minor, 50u);
}

TEST(ParseMountinfo, SkipsMalformedLines) {
  // Each line before /ok fails in one way: empty, one field, no "-" separator, a non-numeric id, a
  // device without a colon, nothing after the separator, or a mount point that is not absolute.
  // Only /ok and the last line survive.
  const auto entries = parse_mountinfo(
      "\n"
      "garbage\n"
      "1 2 3:4 / /no-separator rw shared:1 ext4 /dev/sda rw\n"
      "x 2 3:4 / /bad-id rw - ext4 /dev/sda rw\n"
      "1 2 34 / /bad-device rw - ext4 /dev/sda rw\n"
      "1 2 3:4 / /no-source rw -\n"
      "1 2 3:4 / relative rw - ext4 /dev/sda rw\n"
      "5 1 8:1 / /ok rw - ext4 /dev/sda1 rw\n"
      "6 1 8:2 /\\777 /odd\\9 rw - ext4 /dev/sda2 rw\n");
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].mount_point, "/ok");
  // Not octal escapes: kept as written.
  EXPECT_EQ(entries[1].root, "/\\777");
  EXPECT_EQ(entries[1].mount_point, "/odd\\9");
}

// A container on a VM: overlay root, pseudo file systems, a snap, a network share, bind
// mounts of the same disk, and a single file bind-mounted from it.
constexpr const char* kMachine =
    "22 28 0:21 / /proc rw,relatime - proc proc rw\n"
    "23 28 0:22 / /sys rw,relatime - sysfs sysfs rw\n"
    "24 28 0:6 / /dev rw,relatime - devtmpfs devtmpfs rw,size=12334164k,mode=755\n"
    "26 24 0:24 / /dev/shm rw,relatime - tmpfs tmpfs rw,size=24683612k\n"
    "27 24 0:25 / /dev/pts rw,relatime - devpts devpts rw,mode=600,ptmxmode=000\n"
    "28 1 0:45 / / rw,relatime master:1 - overlay overlay rw,lowerdir=/l,upperdir=/u,workdir=/w\n"
    "29 24 0:20 / /dev/mqueue rw,relatime - mqueue mqueue rw\n"
    "32 23 0:29 / /sys/fs/cgroup rw,relatime - tmpfs tmpfs rw,mode=755\n"
    "42 32 0:39 / /sys/fs/cgroup/unified rw,relatime - cgroup2 cgroup2 rw\n"
    "43 32 0:30 / /sys/fs/cgroup/cpu rw,relatime - cgroup cgroup rw,cpu\n"
    "59 28 254:1 / /mnt/home-again rw,relatime - ext4 /dev/vda1 rw\n"
    "60 28 254:1 / /home rw,relatime shared:5 - ext4 /dev/vda1 rw\n"
    "61 28 7:3 / /snap/core22/1380 ro,nodev,relatime shared:7 - squashfs /dev/loop3 ro\n"
    "62 28 0:50 / /mnt/nas rw,relatime shared:9 - nfs4 server:/export rw,vers=4.2\n"
    "63 28 254:1 /u/data /srv/data rw,relatime - ext4 /dev/vda1 rw\n"
    "64 28 254:1 /containers/c1/hosts /etc/hosts rw,relatime - ext4 /dev/vda1 rw\n"
    "65 28 8:17 / /media/u/My\\040Disk rw,nosuid - vfat /dev/sdb1 rw\n"
    "66 28 0:60 / /var/lib/docker/overlay2/abc/merged rw - overlay overlay rw\n"
    "67 28 0:61 / /run/user/1000/doc rw - fuse.portal portal rw\n"
    "68 28 0:62 / /home/u/remote rw - fuse.sshfs u@host: rw\n"
    "69 28 0:63 / /tank rw - zfs tank/data rw,xattr\n"
    "70 28 0:64 / /run rw - tmpfs tmpfs rw\n"
    "71 28 0:65 / /mnt/share rw - cifs //nas/share rw\n";

// Of 23 mounts, proc, sysfs, devtmpfs, the tmpfs, cgroup, mqueue, squashfs, the overlay under
// docker and fuse.portal are dropped. The overlay root and the vfat, nfs4, cifs, fuse.sshfs and
// zfs mounts stay. Of the two whole-disk mounts of 254:1 with root "/", only /home remains.
// /srv/data and /etc/hosts show other roots of that disk, so they are kept.
TEST(SelectStorageMounts, KeepsRealStorageOnceEach) {
  const auto selected = select_storage_mounts(parse_mountinfo(kMachine));
  // /etc/hosts is a file: the back end drops it after looking at the disk.
  const std::vector<std::string> expected = {
      "/",        "/etc/hosts", "/home",     "/home/u/remote", "/media/u/My Disk",
      "/mnt/nas", "/mnt/share", "/srv/data", "/tank",
  };
  EXPECT_EQ(mount_points(selected), expected);
  // The root stays even though overlay at any other point is dropped.
  EXPECT_EQ(selected[0].fs_type, "overlay");
  // Index 2 is /home in the sorted list.
  EXPECT_EQ(selected[2].source, "/dev/vda1");
}

// On / the ext4 mount hides rootfs. On /data the tmpfs hides the ext4 disk, so /data vanishes
// entirely rather than falling back. On /backup btrfs replaces xfs.
TEST(SelectStorageMounts, LaterMountOnTheSamePointHidesTheEarlier) {
  const auto selected =
      select_storage_mounts(parse_mountinfo("1 0 0:1 / / rw - rootfs rootfs rw\n"
                                            "20 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
                                            "30 20 8:2 / /data rw - ext4 /dev/sda2 rw\n"
                                            "31 30 0:40 / /data rw - tmpfs tmpfs rw\n"
                                            "32 20 8:3 / /backup rw - xfs /dev/sda3 rw\n"
                                            "33 32 8:4 / /backup rw - btrfs /dev/sda4 rw\n"));
  ASSERT_EQ(mount_points(selected), (std::vector<std::string>{"/", "/backup"}));
  EXPECT_EQ(selected[0].source, "/dev/sda1");
  EXPECT_EQ(selected[1].fs_type, "btrfs");
}

// tmpfs and squashfs are dropped at other mount points, so each of these shows the root exemption,
// not a general acceptance.
TEST(SelectStorageMounts, RootIsKeptWhateverItsType) {
  for (const char* line :
       {"1 0 0:2 / / rw - tmpfs tmpfs rw\n", "1 0 0:3 / / rw - 9p hostshare rw\n",
        "1 0 0:4 / / rw - squashfs /dev/loop0 ro\n"}) {
    const auto selected = select_storage_mounts(parse_mountinfo(line));
    ASSERT_EQ(selected.size(), 1u) << line;
    EXPECT_EQ(selected[0].mount_point, "/");
  }
}

}  // namespace
}  // namespace vastmere::platform
