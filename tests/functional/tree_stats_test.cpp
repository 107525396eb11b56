// The migration's tree walk on real directories: what it counts, the links and mount points
// it notes without entering them, the directories it may not read, its stop flag.
#include "migrate/tree_stats.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "support/capabilities.h"
#include "support/other_volume.h"
#include "support/temp_tree.h"

namespace vastmere::migrate {
namespace {

using vastmere::testing::PermissionChecksEnforced;
using vastmere::testing::TempTree;
using vastmere::testing::TmpfsMount;

TEST(TreeStats, CountsEveryFileByNameAndLogicalLength) {
  TempTree tree("stats");
  tree.file("a", 1000);
  tree.file("sub/b", 2345);
  tree.file("sub/deeper/c", 0);
  tree.sparse("sub/sparse", 50'000'000);  // logical length, not what it occupies
  tree.hard_link("a", "sub/a-again");     // each name is a file the move must carry
  tree.fifo("sub/pipe");
  tree.dir("empty");
  const std::atomic<bool> never{false};

  const TreeStats stats = tree_stats(tree.root(), never);
  EXPECT_EQ(stats.bytes, 1000u + 2345u + 0u + 50'000'000u + 1000u);
  EXPECT_EQ(stats.files, 6u);
  EXPECT_EQ(stats.unreadable, 0u);
  EXPECT_FALSE(stats.has_link);
}

TEST(TreeStats, NotesLinksAndMountPointsBelowWithoutEnteringThem) {
  TempTree tree("stats-links");
  tree.file("data/a", 10);
  tree.file("elsewhere/big", 100'000);
  tree.symlink(tree.path("elsewhere"), "data/link");
  const std::atomic<bool> never{false};

  TreeStats stats = tree_stats(tree.path("data"), never);
  EXPECT_TRUE(stats.has_link);
  EXPECT_EQ(stats.bytes, 10u);
  EXPECT_EQ(stats.files, 1u);

  // A link as the start is followed, as a junction's listing is its target's.
  stats = tree_stats(tree.path("data/link"), never);
  EXPECT_EQ(stats.bytes, 100'000u);
  EXPECT_FALSE(stats.has_link);

  // A file as the start cannot be listed.
  stats = tree_stats(tree.path("data/a"), never);
  EXPECT_EQ(stats.unreadable, 1u);
  EXPECT_EQ(stats.files, 0u);

  TmpfsMount mount(tree.path("plain/mnt"), "size=1m");
  if (!mount.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
  tree.file("plain/mnt/inside", 5000);
  tree.file("plain/own", 7);
  stats = tree_stats(tree.path("plain"), never);
  EXPECT_TRUE(stats.has_link);
  EXPECT_EQ(stats.bytes, 7u);
}

TEST(TreeStats, CountsDirectoriesItMayNotReadAndNothingInThem) {
  TempTree tree("stats-denied");
  for (const char* dir : {"x", "y", "z/inner"}) tree.file(std::string(dir) + "/f", 100);
  tree.file("w/f", 100);
  tree.file("ok/f", 3);
  tree.chmod("x", 0);
  tree.chmod("y", 0);
  tree.chmod("z/inner", 0);
  tree.chmod("w", 0400);  // names readable, none of them can be looked up
  const std::atomic<bool> never{false};

  PermissionChecksEnforced checks;
  if (!checks.enforced()) GTEST_SKIP() << "cannot drop the capabilities that bypass permissions";
  const TreeStats stats = tree_stats(tree.root(), never);
  EXPECT_EQ(stats.unreadable, 4u);
  EXPECT_EQ(stats.bytes, 3u);
  EXPECT_EQ(stats.files, 1u);
}

TEST(TreeStats, AStopFlagEndsTheWalk) {
  TempTree tree("stats-stop");
  tree.file("a", 5);
  const std::atomic<bool> stop{true};
  const TreeStats stats = tree_stats(tree.root(), stop);
  EXPECT_EQ(stats.files, 0u);
  EXPECT_EQ(stats.unreadable, 0u);
}

}  // namespace
}  // namespace vastmere::migrate
