// Whole-file copies on real file systems: the content and what a move keeps (mode, times,
// extended attributes, holes), hashes that tell content apart, a stop that leaves nothing
// half written, second names of one file, links and renames across file systems.
#include "platform/file_copy.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "support/file_contents.h"
#include "support/temp_tree.h"

namespace vastmere::platform {
namespace {

using vastmere::testing::is_symbolic_link;
using vastmere::testing::read_all;
using vastmere::testing::TempTree;
using vastmere::testing::write_all;

// lstat does not follow links; a failure is recorded and a zeroed stat returned.
struct stat stat_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st;
}

// A stop flag that is never set, for calls meant to run to the end.
const std::atomic<bool> kGo{false};

// The partial name a caller would choose for `target` in its own work directory.
std::string partial_of(const std::string& target) { return target + ".work"; }

// A copy written and put in place, as a group of one.
Expected<CopiedFile, CopyFailure> copy_file_whole(const std::string& source,
                                                  const std::string& target,
                                                  const std::atomic<bool>& stop) {
  // Data goes to the partial name first; only a full copy is placed over the target, with replace
  // allowed.
  auto copied = copy_file_data(source, partial_of(target), stop);
  if (copied) {
    EXPECT_TRUE(place_copied_file(partial_of(target), target, true));
  }
  return copied;
}

TEST(FileCopy, KeepsContentModeTimesAndAttributesAndLeavesNoPartialName) {
  TempTree tree("copy");
  const std::string src = tree.path("src.bin");
  std::string data;
  // Byte values repeat every 251 bytes: i = 36 gives 252 % 251 = 1.
  for (int i = 0; i < 300000; ++i) data += static_cast<char>(i * 7 % 251);
  write_all(src, data);
  ASSERT_EQ(::chmod(src.c_str(), 0751), 0);
  ASSERT_EQ(::setxattr(src.c_str(), "user.origin", "here", 4, 0), 0);
  // The first entry is the access time and the second the modification time; the nanosecond parts
  // show whether full precision survives the copy.
  const struct timespec times[2] = {{1'600'000'000, 123'456'789}, {1'500'000'000, 987'654'321}};
  ASSERT_EQ(::utimensat(AT_FDCWD, src.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);

  const std::string dst = tree.path("dst.bin");
  auto copied = copy_file_whole(src, dst, kGo);
  ASSERT_TRUE(copied) << copied.error().text;
  EXPECT_EQ(read_all(dst), data);
  const struct stat s = stat_of(src);
  const struct stat d = stat_of(dst);
  // 07777 keeps the permission, setuid, setgid and sticky bits and drops the type bits.
  EXPECT_EQ(d.st_mode & 07777, 0751u);
  EXPECT_EQ(d.st_mtim.tv_sec, s.st_mtim.tv_sec);
  EXPECT_EQ(d.st_mtim.tv_nsec, s.st_mtim.tv_nsec);
  char value[16] = {};
  // getxattr returns the value's length, here 4.
  EXPECT_EQ(::getxattr(dst.c_str(), "user.origin", value, sizeof value), 4);
  EXPECT_STREQ(value, "here");
  EXPECT_FALSE(std::filesystem::exists(dst + ".work"));

  // The hash taken while copying is the content's: both files read back give it.
  auto of_src = hash_file(src, kGo);
  auto of_dst = hash_file(dst, kGo);
  ASSERT_TRUE(of_src && of_dst);
  // The hash taken while copying must equal what a separate read of either file gives.
  EXPECT_EQ(of_src->hash, copied->hash);
  EXPECT_EQ(of_dst->hash, copied->hash);
  // The copy reports the source stamp it read.
  EXPECT_EQ(copied->source, *file_stamp(src));
}

TEST(FileCopy, KeepsHolesAndHashesThemAsZeros) {
  TempTree tree("sparse");
  const std::string src = tree.path("disk.img");
  {
    std::ofstream out(src, std::ios::binary);
    // 16 MiB of hole, then data; the last write ends at (64 << 20) - 3 + 3, so the size is exactly
    // 64 MiB.
    out.seekp(16 << 20);
    out << "middle";
    out.seekp((64 << 20) - 3);
    out << "end";
  }
  const std::string dst = tree.path("copy.img");
  auto copied = copy_file_whole(src, dst, kGo);
  ASSERT_TRUE(copied) << copied.error().text;
  const struct stat d = stat_of(dst);
  EXPECT_EQ(d.st_size, 64 << 20);
  // st_blocks counts 512-byte units; under 1 MiB allocated for a 64 MiB file means the holes
  // stayed holes.
  EXPECT_LT(d.st_blocks * 512, 1 << 20) << "the holes were written out";
  EXPECT_EQ(read_all(dst), read_all(src));

  // The same bytes written out in full hash the same: holes count as zeros.
  const std::string dense = tree.path("dense.img");
  write_all(dense, read_all(src));
  // Same bytes written densely give the same hash.
  EXPECT_EQ(hash_file(dense, kGo)->hash, copied->hash);
}

TEST(FileCopy, HashesTellEqualLengthsApart) {
  TempTree tree("hash");
  write_all(tree.path("a"), std::string(100000, 'a') + "x");
  write_all(tree.path("b"), std::string(100000, 'a') + "y");
  // Both files are 100001 bytes and differ only in the last byte.
  EXPECT_FALSE(hash_file(tree.path("a"), kGo)->hash == hash_file(tree.path("b"), kGo)->hash);
}

TEST(FileCopy, ReplacesATargetWholeAndAStopLeavesNothingBehind) {
  TempTree tree("replace");
  const std::string src = tree.path("new");
  const std::string dst = tree.path("old");
  write_all(src, std::string(5 << 20, 'n'));
  write_all(dst, std::string(5 << 20, 'o'));
  ASSERT_TRUE(copy_file_whole(src, dst, kGo));
  EXPECT_EQ(read_all(dst), std::string(5 << 20, 'n'));

  // Without leave to replace, a file the caller did not make stays as it is.
  const std::string users = tree.path("users");
  write_all(users, "the user's own");
  // Copying to the partial name succeeds; placing it without leave to replace must fail and leave
  // the file as it was.
  ASSERT_TRUE(copy_file_data(src, partial_of(users), kGo));
  EXPECT_FALSE(place_copied_file(partial_of(users), users, false));
  EXPECT_EQ(read_all(users), "the user's own");
  // Linking succeeds onto a free name and is refused onto an existing one.
  ASSERT_TRUE(link_copied_file(src, partial_of(users), tree.path("fresh name"), false));
  EXPECT_FALSE(link_copied_file(src, partial_of(users), users, false));
  EXPECT_EQ(read_all(users), "the user's own");

  // Stop is set before the copy starts, so the error must say stopped and neither the target nor
  // the partial file may exist.
  const std::atomic<bool> stop{true};
  const std::string other = tree.path("other");
  auto stopped = copy_file_whole(src, other, stop);
  ASSERT_FALSE(stopped);
  EXPECT_TRUE(stopped.error().stopped);
  EXPECT_FALSE(std::filesystem::exists(other));
  EXPECT_FALSE(std::filesystem::exists(other + ".work"));
}

// A fifo without a writer would block an open for reading forever.
TEST(FileCopy, RefusesWhatIsNoRegularFileWithoutWaiting) {
  TempTree tree("refuse");
  tree.dir("d");
  ASSERT_EQ(::symlink("d", tree.path("link").c_str()), 0);
  ASSERT_EQ(::mkfifo(tree.path("fifo").c_str(), 0600), 0);
  // A directory, a link to one, a missing name and a fifo are each refused with a text. The fifo
  // case returning at all shows that nothing blocked.
  for (const char* name : {"d", "link", "missing", "fifo"}) {
    EXPECT_FALSE(hash_file(tree.path(name), kGo)) << name;
    auto r = copy_file_whole(tree.path(name), tree.path("out"), kGo);
    ASSERT_FALSE(r) << name;
    EXPECT_FALSE(r.error().text.empty()) << name;
    EXPECT_FALSE(std::filesystem::exists(tree.path("out")));
    EXPECT_FALSE(std::filesystem::exists(tree.path("out") + ".work"));
  }
}

TEST(FileCopy, SecondNamesLinksAndRenamesAcrossFileSystems) {
  TempTree tree("names");
  const std::string first = tree.path("first");
  write_all(first, "one file");
  // Both names share one inode.
  ASSERT_TRUE(link_copied_file(first, tree.path("second.work"), tree.path("second"), false));
  EXPECT_EQ(stat_of(first).st_ino, stat_of(tree.path("second")).st_ino);

  const std::string target = tree.dir("target");
  // The result holds a bool; the second call on the taken name fails.
  auto made = make_directory_link(tree.path("moved"), target);
  ASSERT_TRUE(made);
  EXPECT_TRUE(*made);
  EXPECT_TRUE(S_ISLNK(stat_of(tree.path("moved")).st_mode));
  EXPECT_FALSE(make_directory_link(tree.path("moved"), target)) << "the name is taken";

  ASSERT_TRUE(make_directories(tree.path("a/b/c")));
  EXPECT_TRUE(std::filesystem::is_directory(tree.path("a/b/c")));
  // A path below a regular file cannot be made.
  EXPECT_FALSE(make_directories(tree.path("first/x")));

  ASSERT_TRUE(rename_path(tree.path("a"), tree.path("a2")));
  // The cross-device error is checked only when /dev/shm is really on another device.
  char shm[] = "/dev/shm/vastmere-rename-XXXXXX";
  ASSERT_NE(::mkdtemp(shm), nullptr);
  auto across = rename_path(tree.path("a2"), std::string(shm) + "/a");
  if (stat_of(shm).st_dev != stat_of(tree.path("a2")).st_dev) {
    ASSERT_FALSE(across);
    EXPECT_TRUE(across.error().cross_device);
  }
  std::filesystem::remove_all(shm);
  EXPECT_TRUE(sync_file_system(tree.path("first")));
}

}  // namespace
}  // namespace vastmere::platform
