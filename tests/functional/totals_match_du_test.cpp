// A root's totals against GNU du: every directory's own size and blocks, links' own size
// (never their targets), each multi-link inode once, nothing from other file systems. The
// walker, a whole scan session and the plain measure of tests/support all give du's
// figures to the byte, on a tree of every kind of entry and on the system's /usr/share.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "scan/scan_session.h"
#include "scan/walker.h"
#include "support/capabilities.h"
#include "support/data_home.h"
#include "support/du.h"
#include "support/file_contents.h"
#include "support/recording_host.h"
#include "support/temp_tree.h"
#include "support/walk_rules.h"

namespace vastmere::scan {
namespace {

using testing::du_totals;
using testing::kTreeHasFifos;
using testing::kTreeHasPermissionBits;
using testing::measure_tree;
using testing::PermissionChecksEnforced;
using testing::TempTree;

// What the walker gives the root, walking as a scan does but without pacing.
DirTotals walked_totals(const std::string& root) {
  ScanState state;
  DirTotals totals;
  bool seen = false;
  const RecordSink sink = [&](std::vector<ScanEntry>&& batch) {
    for (const ScanEntry& e : batch) {
      if (e.path == root && e.done && !e.file) {
        totals = {e.size, e.al};
        seen = true;
      }
    }
  };
  WalkRequest request;
  request.roots = {root};
  const WalkResult result = walk(state, request, sink, {.paced = false, .background = false});
  EXPECT_TRUE(result.completed);
  EXPECT_TRUE(seen) << root;
  return totals;
}

// Every kind of entry du and the walker must agree on.
void build_every_kind(TempTree& tree, const TempTree& outside) {
  tree.file("plain/small", 100);
  tree.file("plain/exact-block", 4096);
  tree.file("plain/odd", 12'345);
  tree.file("plain/large", 3 << 20);
  tree.file("plain/empty", 0);
  tree.sparse("sparse/hole.img", 256ull << 20, 64 * 1024);
  tree.file("links/orig", 300'000);
  tree.hard_link("links/orig", "links/same-dir");
  tree.hard_link("links/orig", "elsewhere/far");
  std::filesystem::create_hard_link(outside.path("shared"), tree.path("links/from-outside"));
  tree.symlink("orig", "links/short");
  tree.symlink(std::string(200, 'x'), "links/long-text");  // holds a block of its own
  tree.symlink(tree.path("plain"), "links/to-dir");
  tree.symlink("nowhere", "links/dangling");
  // A second name of a link itself (where the system made the link): one inode, counted once.
  if (testing::is_symbolic_link(tree.path("links/short"))) {
    std::filesystem::create_hard_link(tree.path("links/short"), tree.path("links/short-again"));
  }
  tree.dir("empty/inner/innermost");
  for (int i = 0; i < 600; ++i) tree.file("crowded/entry-with-a-long-name-" + std::to_string(i), 1);
  tree.file("odd/with space", 3);
  if (kTreeHasFifos) tree.fifo("odd/pipe");
  tree.file("locked/no-read/hidden", 5000);
  tree.file("locked/no-search/unseen", 6000);
  if (kTreeHasPermissionBits) {
    tree.chmod("locked/no-read", 0300);
    tree.chmod("locked/no-search", 0600);
  }
  tree.file(tree.chain("deep", 40) + "/f", 40);
}

TEST(TotalsMatchDu, WalkerAndPlainMeasureOnEveryKindOfEntry) {
  TempTree outside("outside");
  outside.file("shared", 70'000);
  TempTree tree;
  build_every_kind(tree, outside);
  PermissionChecksEnforced enforced;
  ASSERT_TRUE(enforced.enforced());

  const auto du = du_totals(tree.root());
  ASSERT_TRUE(du) << "du (coreutils) and setpriv (util-linux) are needed";
  const auto plain = measure_tree(tree.root());
  EXPECT_EQ(plain.size, du->bytes);
  EXPECT_EQ(plain.al, du->allocated);
  const DirTotals walked = walked_totals(tree.root());
  EXPECT_EQ(walked.size, du->bytes);
  EXPECT_EQ(walked.al, du->allocated);

  // Subtrees that du measures on their own: the counts start afresh there too.
  for (const char* part : {"links", "sparse", "crowded", "empty", "locked/no-read", "deep"}) {
    SCOPED_TRACE(part);
    const auto du_part = du_totals(tree.path(part));
    ASSERT_TRUE(du_part);
    const DirTotals walked_part = walked_totals(tree.path(part));
    EXPECT_EQ(walked_part.size, du_part->bytes);
    EXPECT_EQ(walked_part.al, du_part->allocated);
  }
}

TEST(TotalsMatchDu, WalkerOnUsrShare) {
  // A quiet system tree: the same figures as du to the byte. Some of it is readable by root
  // only, so both look at it as an ordinary user would.
  const std::string root = testing::quiet_system_tree();
  if (!std::filesystem::is_directory(root)) GTEST_SKIP() << "no " << root;
  PermissionChecksEnforced enforced;
  ASSERT_TRUE(enforced.enforced());
  const DirTotals walked = walked_totals(root);
  const auto du = du_totals(root);
  ASSERT_TRUE(du);
  EXPECT_EQ(walked.size, du->bytes);
  EXPECT_EQ(walked.al, du->allocated);
}

class ScanTotalsMatchDu : public testing::DataHomeTest {};

TEST_F(ScanTotalsMatchDu, ScanSessionRootRecordAndProgress) {
  TempTree outside("outside");
  outside.file("shared", 70'000);
  TempTree tree;
  build_every_kind(tree, outside);
  PermissionChecksEnforced enforced;  // the scan's threads start with it and keep it
  ASSERT_TRUE(enforced.enforced());
  const auto du = du_totals(tree.root());
  ASSERT_TRUE(du);

  ScanState state;
  testing::RecordingHost host;
  ASSERT_TRUE(
      start_scan(state, host, {tree.root()}, true, false, {.paced = false, .background = false}));
  ASSERT_TRUE(host.wait_for([](const auto& e) { return e.first == "scan-finished"; }));
  std::lock_guard control(state.control_mutex);
  const auto records = host.records();
  ASSERT_FALSE(records.empty());
  const Json& root = records.back();
  EXPECT_EQ(root["path"], tree.root());
  EXPECT_EQ(root["size"], du->bytes);
  EXPECT_EQ(root["al"], du->allocated);
  const Json progress = state.control.progress->to_json();
  EXPECT_EQ(progress["bytesScanned"], du->bytes);
  EXPECT_EQ(progress["allocatedBytes"], du->allocated);
}

}  // namespace
}  // namespace vastmere::scan
