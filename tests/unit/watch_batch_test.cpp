/*
 * Tests the change pipeline of a watcher. classify turns one platform WatchEvent into
 * ChangeMessages, each a path with a removed flag. PendingChanges takes those messages for one
 * root and path style, drops any path outside the root's limits, and keeps only the last message
 * per path, stamped with a running sequence number. batch_to_json then renders the final records,
 * whose removed flag becomes the kind "remove" or "upsert".
 */
#include "watch/change_batch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vastmere::watch {
namespace {

using platform::WatchEvent;
using platform::WatchEventKind;

// Sets only kind and paths; every other WatchEvent field keeps its default.
WatchEvent event(WatchEventKind kind, std::vector<std::string> paths) {
  WatchEvent e;
  e.kind = kind;
  e.paths = std::move(paths);
  return e;
}

// Created, Modified, RenamedTo and Overflow upsert every path they carry; Removed and RenamedFrom
// remove every path. kRenamed removes its first path and upserts a second one if present. Error
// yields nothing.
TEST(WatchClassification, FollowsTheTable) {
  struct Case {
    WatchEvent event;
    std::vector<ChangeMessage> messages;
  };
  const std::vector<Case> cases = {
      {event(WatchEventKind::kCreated, {"/r/a", "/r/b"}), {{"/r/a", false}, {"/r/b", false}}},
      {event(WatchEventKind::kRemoved, {"/r/a", "/r/b"}), {{"/r/a", true}, {"/r/b", true}}},
      {event(WatchEventKind::kRenamedTo, {"/r/new"}), {{"/r/new", false}}},
      {event(WatchEventKind::kRenamedFrom, {"/r/old"}), {{"/r/old", true}}},
      // Old name first, then the new one: the page removes before it inserts.
      {event(WatchEventKind::kRenamed, {"/r/old", "/r/new"}),
       {{"/r/old", true}, {"/r/new", false}}},
      {event(WatchEventKind::kRenamed, {"/r/old"}), {{"/r/old", true}}},
      {event(WatchEventKind::kModified, {"/r/a"}), {{"/r/a", false}}},
      {event(WatchEventKind::kOverflow, {"/r/a", "/r/d"}), {{"/r/a", false}, {"/r/d", false}}},
      {event(WatchEventKind::kOverflow, {}), {}},
      {event(WatchEventKind::kError, {"/r/a"}), {}},
  };
  for (const Case& c : cases) {
    // The kind is printed as an int so a failing row can be told apart.
    EXPECT_EQ(classify(c.event), c.messages) << static_cast<int>(c.event.kind);
  }
}

// Appends d1..dN, each after the separator; nested("/data", '/', 2) gives "/data/d1/d2".
std::string nested(std::string root, char separator, int levels) {
  for (int i = 1; i <= levels; ++i) root += separator + std::string("d") + std::to_string(i);
  return root;
}

// A path is accepted only strictly below the root, at most 48 pieces deep, and outside the
// reserved names of the style.
TEST(PendingChanges, KeepsOnlyPathsWithinTheRootsLimits) {
  const auto& posix = platform::posix_path_style();
  const auto& windows = platform::windows_path_style();
  struct Case {
    const platform::PathStyle& style;
    std::string root;
    std::string path;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {posix, "/data", "/data/a.txt", true},
      {posix, "/data", "/data", false},            // the root itself
      {posix, "/data", "/database/a.txt", false},  // a sibling sharing the prefix
      {posix, "/data", "/other/a.txt", false},
      {posix, "/", "/etc", true},
      {posix, "/data", nested("/data", '/', 48), true},
      {posix, "/data", nested("/data", '/', 49), false},
      {posix, "/data", nested("/data", '/', 47) + "//f", true},  // empty pieces do not count
      // Linux reserves no names; Windows its three system folders, in any letter case.
      {posix, "/data", "/data/System Volume Information/x", true},
      {windows, "C:\\", "C:\\System Volume Information\\x", false},
      {windows, "C:\\", "C:\\a\\RECOVERY", false},
      {windows, "D:\\data", "D:\\data\\$WinREAgent\\b\\c", false},
      {windows, "D:\\data", "D:\\data\\recovery-notes.txt", true},
      {windows, "C:\\", nested("C:", '\\', 48), true},
      {windows, "C:\\", nested("C:", '\\', 49), false},
  };
  for (const Case& c : cases) {
    // A fresh PendingChanges per case lets size() show whether this one path was kept.
    PendingChanges pending(c.root, c.style);
    EXPECT_EQ(pending.accept({c.path, false}), c.accepted) << c.root << " " << c.path;
    EXPECT_EQ(pending.size(), c.accepted ? 1u : 0u);
  }
}

// take returns paths ordered by the sequence of their last message, so a re-touched path moves
// behind the others.
TEST(PendingChanges, TheLastMessageForAPathDecidesItsKindAndPlace) {
  PendingChanges pending("C:\\", platform::windows_path_style());
  // Created and deleted before the batch: one removal. Deleted and re-created: one upsert.
  pending.accept({"C:\\tmp.txt", false});
  pending.accept({"C:\\a\\x.txt", false});
  pending.accept({"C:\\A\\X.TXT", false});  // another path: keys keep their letter case
  pending.accept({"C:\\tmp.txt", true});
  pending.accept({"C:\\keep.txt", true});
  pending.accept({"C:\\keep.txt", false});
  // A rejected path takes no sequence number, which keeps the counts below at 6 and 7.
  pending.accept({"C:\\System Volume Information\\y", false});  // dropped, takes no number

  const std::vector<PendingChange> taken = pending.take();
  EXPECT_TRUE(pending.empty());
  ASSERT_EQ(taken.size(), 4u);
  EXPECT_EQ(taken[0].path, "C:\\a\\x.txt");
  EXPECT_EQ(taken[1].path, "C:\\A\\X.TXT");
  EXPECT_EQ(taken[2].path, "C:\\tmp.txt");
  EXPECT_TRUE(taken[2].removed);
  EXPECT_EQ(taken[3].path, "C:\\keep.txt");
  EXPECT_FALSE(taken[3].removed);
  // Accepted messages number tmp 1, x 2, X 3, tmp 4, keep 5, keep 6; keep's last message, number
  // 6, wins.
  EXPECT_EQ(taken[3].sequence, 6u);  // counted from 0 per worker, stored after the increment

  pending.accept({"C:\\next", false});
  // take empties the entries but not the counter, so the next accepted message gets 7.
  EXPECT_EQ(pending.take().front().sequence, 7u);  // the counter survives a batch
}

// Record fields are path, removed, is_dir, size and al; removed picks the kind.
TEST(FsChangeRecord, HasItsMembersInOrder) {
  EXPECT_EQ(to_json_text(batch_to_json({{"/r/d", false, true, 0, 0},
                                        {"/r/f", false, false, 5000, 8192},
                                        {"/r/gone", true, false, 0, 0}})),
            R"([{"path":"/r/d","kind":"upsert","is_dir":true,"size":0,"al":0},)"
            R"({"path":"/r/f","kind":"upsert","is_dir":false,"size":5000,"al":8192},)"
            R"({"path":"/r/gone","kind":"remove","is_dir":false,"size":0,"al":0}])");
}

}  // namespace
}  // namespace vastmere::watch
