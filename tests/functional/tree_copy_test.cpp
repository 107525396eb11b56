// Copying a tree from the disk to another file system (/dev/shm) and verifying it file by
// file: what a move keeps, a resume after a stop, and each way a copy can differ from its
// source that the verification must catch before anything is removed.
#include "migrate/tree_copy.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/file_contents.h"
#include "support/other_volume.h"
#include "support/temp_tree.h"

namespace vastmere::migrate {
namespace {

using vastmere::testing::is_symbolic_link;
using vastmere::testing::OtherVolumeDir;
using vastmere::testing::read_all;
using vastmere::testing::TempTree;
using vastmere::testing::write_all;

struct stat stat_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st;
}

// A tree with nested directories, a sparse file, a pair of hard links and an executable.
std::string make_source(TempTree& tree) {
  const std::string src = tree.dir("Data");
  write_all(src + "/a/b/c/deep.txt", "deep");
  write_all(src + "/a/notes.txt", std::string(70000, 'n'));
  write_all(src + "/run.sh", "#!/bin/sh\necho hi\n");
  EXPECT_EQ(::chmod((src + "/run.sh").c_str(), 0755), 0);
  {
    std::ofstream out(src + "/disk.img", std::ios::binary);
    out.seekp(8 << 20);
    out << "data";
  }
  write_all(src + "/one", std::string(3 << 20, 'h'));
  EXPECT_EQ(::link((src + "/one").c_str(), (src + "/two").c_str()), 0);
  tree.dir("Data/empty");
  return src;
}

// A copy context whose work directory lies beside the copy, as the engine's does.
CopyContext context_beside(const std::string& dst) {
  CopyContext context;
  context.work_dir = std::filesystem::path(dst).parent_path().string() + "/.work";
  return context;
}

TEST(TreeCopy, CopiesAcrossFileSystemsAndVerifiesFileByFile) {
  TempTree tree("move");
  OtherVolumeDir other;
  const std::string src = make_source(tree);
  const std::string dst = other.path() + "/Data";

  const std::atomic<bool> go{false};
  CopyContext context = context_beside(dst);
  ASSERT_EQ(copy_tree(src, dst, go, context), CopyOutcome::kComplete);
  EXPECT_TRUE(context.errors.empty());
  EXPECT_EQ(context.files_done, 6u);
  EXPECT_EQ(context.bytes_done, 4u + 70000u + 18u + (8u << 20) + 4u + 2u * (3u << 20));

  for (const char* rel : {"a/b/c/deep.txt", "a/notes.txt", "run.sh", "disk.img", "one"}) {
    EXPECT_EQ(read_all(dst + "/" + rel), read_all(src + "/" + rel)) << rel;
  }
  EXPECT_EQ(stat_of(dst + "/run.sh").st_mode & 07777, 0755u);
  EXPECT_EQ(stat_of(dst + "/one").st_ino, stat_of(dst + "/two").st_ino) << "one file, two names";
  EXPECT_LT(stat_of(dst + "/disk.img").st_blocks * 512, 1 << 20) << "holes kept";
  EXPECT_TRUE(std::filesystem::is_directory(dst + "/empty"));
  EXPECT_EQ(stat_of(dst + "/a").st_mtim.tv_sec, stat_of(src + "/a").st_mtim.tv_sec);

  const Verification v = verify_tree(src, dst, context, false, go);
  EXPECT_FALSE(v.stopped);
  EXPECT_EQ(v.differences, std::vector<std::string>{});
  EXPECT_EQ(v.verified.size(), 6u);
}

TEST(TreeCopy, ResumesAfterAStopCountingWhatWasAlreadyThere) {
  TempTree tree("resume");
  OtherVolumeDir other;
  const std::string src = make_source(tree);
  const std::string dst = other.path() + "/Data";

  // Stopped from the first progress report, after one file.
  std::atomic<bool> stop{false};
  CopyContext first = context_beside(dst);
  first.last_progress -= std::chrono::seconds(1);
  first.progress = [&stop](const std::string&) { stop = true; };
  ASSERT_EQ(copy_tree(src, dst, stop, first), CopyOutcome::kStopped);
  ASSERT_EQ(first.files_done, 1u);

  // A partial copy left by a crash in the work directory is never taken for a finished one.
  write_all(first.work_dir + "/part-2", "#!/bin/sh\nech");

  stop = false;
  CopyContext second = context_beside(dst);
  ASSERT_EQ(copy_tree(src, dst, stop, second), CopyOutcome::kComplete);
  EXPECT_EQ(second.files_done, 6u);
  // Files kept from the first run count as done.
  EXPECT_EQ(second.bytes_done, 4u + 70000u + 18u + (8u << 20) + 4u + 2u * (3u << 20));
  const std::size_t kept = std::count_if(second.files.begin(), second.files.end(),
                                         [](const auto& f) { return f.second.skipped; });
  EXPECT_GE(kept, 1u);
  const Verification v = verify_tree(src, dst, second, false, stop);
  EXPECT_EQ(v.differences, std::vector<std::string>{});
  EXPECT_EQ(read_all(dst + "/run.sh"), read_all(src + "/run.sh"));
}

// Partial copies are named by the work directory, never by adding to a user's name: a name
// of 255 bytes, and one that looks like an engine's partial file, copy as any other.
TEST(TreeCopy, LongNamesAndNamesThatLookLikePartialCopies) {
  TempTree tree("names");
  OtherVolumeDir other;
  const std::string src = tree.dir("Data");
  const std::string longest(255, 'n');
  write_all(src + "/" + longest, "long");
  write_all(src + "/song.mp3.vastmere-part", "mine");
  write_all(src + "/" + std::string(250, 'p') + ".part", "also mine");
  const std::string dst = other.path() + "/Data";
  const std::atomic<bool> go{false};
  CopyContext context = context_beside(dst);
  ASSERT_EQ(copy_tree(src, dst, go, context), CopyOutcome::kComplete) << context.errors[0];
  EXPECT_EQ(read_all(dst + "/" + longest), "long");
  EXPECT_EQ(read_all(dst + "/song.mp3.vastmere-part"), "mine");
  const Verification v = verify_tree(src, dst, context, false, go);
  EXPECT_EQ(v.differences, std::vector<std::string>{});
  EXPECT_EQ(v.verified.size(), 3u);
}

// A fifo would block an open for reading until a writer came; the copy refuses it at once.
TEST(TreeCopy, RefusesSpecialFilesWithoutWaiting) {
  TempTree tree("fifo");
  OtherVolumeDir other;
  const std::string src = tree.dir("Data");
  write_all(src + "/file", "x");
  ASSERT_EQ(::mkfifo((src + "/pipe").c_str(), 0600), 0);
  const std::atomic<bool> go{false};
  CopyContext context = context_beside(other.path() + "/Data");
  ASSERT_EQ(copy_tree(src, other.path() + "/Data", go, context), CopyOutcome::kFailed);
  EXPECT_EQ(context.errors,
            std::vector<std::string>{src + "/pipe（特殊文件（管道、套接字或设备），无法复制）"});
}

// Into a directory the engine did not make (an undo into a partly removed source), a file
// already there with other content is the user's: the copy fails rather than replace it.
TEST(TreeCopy, NeverReplacesAFileItDidNotMake) {
  TempTree tree("foreign");
  OtherVolumeDir other;
  const std::string src = tree.dir("Data");
  write_all(src + "/same", "same");
  write_all(src + "/theirs", "from the copy");
  const std::string dst = other.path() + "/Data";
  std::filesystem::create_directories(dst);
  write_all(dst + "/theirs", "the user's newer text");
  const std::atomic<bool> go{false};
  CopyContext context = context_beside(dst);
  context.replace_existing = false;
  ASSERT_EQ(copy_tree(src, dst, go, context), CopyOutcome::kFailed);
  EXPECT_EQ(context.errors,
            std::vector<std::string>{dst + "/theirs（此处已有同名的另一文件，未覆盖）"});
  EXPECT_EQ(read_all(dst + "/theirs"), "the user's newer text");
}

TEST(TreeCopy, VerificationCatchesEveryKindOfDifference) {
  TempTree tree("differ");
  OtherVolumeDir other;
  const std::string src = make_source(tree);
  const std::string dst = other.path() + "/Data";
  const std::atomic<bool> go{false};
  CopyContext context = context_beside(dst);

  // A planted file of the same length and time but other content: a resume keeps it.
  write_all(dst + "/a/notes.txt", std::string(70000, 'X'));
  const struct stat notes = stat_of(src + "/a/notes.txt");
  const struct timespec times[2] = {notes.st_atim, notes.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, (dst + "/a/notes.txt").c_str(), times, 0), 0);
  ASSERT_EQ(copy_tree(src, dst, go, context), CopyOutcome::kComplete);

  // A source file written in place after its copy, length and time put back.
  const struct stat deep = stat_of(src + "/a/b/c/deep.txt");
  write_all(src + "/a/b/c/deep.txt", "DEEP");
  const struct timespec deep_times[2] = {deep.st_atim, deep.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, (src + "/a/b/c/deep.txt").c_str(), deep_times, 0), 0);
  // A copy truncated behind the engine's back, and a file only the copy has.
  ASSERT_EQ(::truncate((dst + "/run.sh").c_str(), 5), 0);
  write_all(dst + "/stray.txt", "stray");

  const Verification v = verify_tree(src, dst, context, false, go);
  EXPECT_EQ(v.differences, (std::vector<std::string>{
                               "a/b/c/deep.txt（复制后源文件被修改）", "a/notes.txt（内容不一致）",
                               "run.sh（长度不一致）", "stray.txt（源中没有此文件）"}));
  EXPECT_FALSE(v.verified.contains("a/notes.txt"));

  // After a switch that had removed part of the source, the copy's extra files are its own.
  std::filesystem::remove(src + "/one");
  const Verification retry = verify_tree(src, dst, context, true, go);
  for (const std::string& d : retry.differences)
    EXPECT_EQ(d.find("源中没有此文件"), std::string::npos) << d;
}

TEST(TreeCopy, RefusesALinkInsideTheTree) {
  TempTree tree("link");
  OtherVolumeDir other;
  const std::string src = tree.dir("Data");
  write_all(src + "/file", "x");
  ASSERT_EQ(::symlink("/etc", (src + "/elsewhere").c_str()), 0);
  const std::atomic<bool> go{false};
  CopyContext context = context_beside(other.path() + "/Data");
  ASSERT_EQ(copy_tree(src, other.path() + "/Data", go, context), CopyOutcome::kFailed);
  ASSERT_EQ(context.errors.size(), 1u);
  EXPECT_EQ(context.errors[0], src + "/elsewhere（内含链接，不支持嵌套迁移）");
}

}  // namespace
}  // namespace vastmere::migrate
