/*
 * Drives request_refresh against a ScanState and a RecordingHost, then reads back the queue, the
 * host's events and records, and the baseline file. Queue tests set control.refreshing or
 * control.scanning by hand so that no worker starts and the queue can be inspected. Worker tests
 * use unpaced_ and wait through wait_idle, which counts the running-false events a worker sends as
 * it ends. A finished event carries the path and either a message or null. The refresh must also
 * keep the baseline table and dir_sizes in step with what a fresh walk of the subtree measures.
 */
#include "scan/directory_refresh.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "core/thread_start.h"
#include "scan/baseline.h"
#include "scan/scan_session.h"
#include "support/data_home.h"
#include "support/du.h"
#include "support/native_path.h"
#include "support/recording_host.h"
#include "support/temp_tree.h"

namespace vastmere::scan {
namespace {

using testing::example_path;
using testing::native_key;
using testing::RecordingHost;

// Each test gets fresh state_, host_ and the unpaced_ policy; wait_idle and finished read only
// what host_ recorded.
class DirectoryRefreshTest : public testing::DataHomeTest {
 protected:
  // Waits until the `runs`-th worker has ended and let go of the control block.
  void wait_idle(std::ptrdiff_t runs = 1) {
    // The payload false on "scan-refresh-running" marks a worker's end, so counting them counts
    // workers that have ended; after a second refresh, wait_idle(2) waits for the second one.
    ASSERT_TRUE(host_.wait_until([&](const std::vector<RecordingHost::Event>& events) {
      return std::count(events.begin(), events.end(),
                        RecordingHost::Event("scan-refresh-running", false)) >= runs;
    }));
    // Taken under control_mutex so the read of refreshing orders after the worker's last write to
    // the control block.
    std::lock_guard lock(state_.control_mutex);
    ASSERT_FALSE(state_.control.refreshing);
  }
  // Payloads of every finished event, in the order the host saw them.
  std::vector<Json> finished() {
    std::vector<Json> out;
    for (auto& event : host_.named("scan-refresh-finished")) out.push_back(event.second);
    return out;
  }

  ScanState state_;
  RecordingHost host_;
  // Neither paced nor background, so walks run at full speed in the tests.
  WalkPolicy unpaced_{.paced = false, .background = false};
};

// With refreshing already true, request_refresh only queues and starts nothing, which is why no
// event reaches the host (last check).
TEST_F(DirectoryRefreshTest, QueueMergesRequestsAndRefusesASeventeenthPath) {
  // A worker that is already busy leaves the queue for the test to inspect.
  state_.control.refreshing = true;
  ASSERT_TRUE(request_refresh(state_, host_, example_path("/x/p"), false).is_ok());
  // Surrounding spaces and a trailing slash name the same path; force true upgrades the entry
  // queued with false.
  ASSERT_TRUE(request_refresh(state_, host_, " " + example_path("/x/p/") + " ", true).is_ok());
  // Case-insensitive file systems: another spelling of the same path is the same request.
  ASSERT_TRUE(request_refresh(state_, host_, native_key(example_path("/x/p")), true).is_ok());
  // Three spellings, one entry.
  ASSERT_EQ(state_.control.refresh_queue.size(), 1u);
  EXPECT_TRUE(state_.control.refresh_queue[0].force) << "priority then refresh: one forced entry";
  // Fifteen more distinct paths bring the queue to 16 entries.
  for (int i = 1; i < 16; ++i) {
    ASSERT_TRUE(
        request_refresh(state_, host_, example_path("/x/" + std::to_string(i)), false).is_ok());
  }
  // The seventeenth distinct path is refused with an error reply.
  Reply full = request_refresh(state_, host_, example_path("/x/new"), true);
  ASSERT_FALSE(full.is_ok());
  EXPECT_EQ(full.error_text(), "局部扫描队列已满");
  // A path already queued merges before the cap is checked, so it is accepted even on a full
  // queue, which stays at 16.
  EXPECT_TRUE(request_refresh(state_, host_, example_path("/x/3"), true).is_ok())
      << "already queued";
  EXPECT_EQ(state_.control.refresh_queue.size(), 16u);
  EXPECT_TRUE(host_.events().empty());
}

// While a full scan runs, a forced refresh is refused, and a non-forced one answers ok without
// queueing or starting a worker.
TEST_F(DirectoryRefreshTest, DuringAScanRefreshIsRefusedAndPriorityQueuesNothing) {
  state_.control.scanning = true;
  Reply refused = request_refresh(state_, host_, "/x", true);
  ASSERT_FALSE(refused.is_ok());
  EXPECT_EQ(refused.error_text(), "请等当前扫描结束后再刷新目录");
  EXPECT_TRUE(request_refresh(state_, host_, "/x", false).is_ok());
  EXPECT_TRUE(state_.control.refresh_queue.empty());
  EXPECT_FALSE(state_.control.refreshing);
}

TEST_F(DirectoryRefreshTest, AWorkerThatCannotStartLeavesRefreshesPossible) {
  // The next thread start fails once; the refusal must undo refreshing and the queue, or every
  // later request would wait for a worker that never ran.
  fail_next_thread_starts_for_testing(1);
  Reply refused = request_refresh(state_, host_, "/no/such/dir", true, unpaced_);
  ASSERT_FALSE(refused.is_ok());
  EXPECT_TRUE(refused.error_text().starts_with("无法启动目录刷新：")) << refused.error_text();
  {
    std::lock_guard lock(state_.control_mutex);
    EXPECT_FALSE(state_.control.refreshing);
    EXPECT_TRUE(state_.control.refresh_queue.empty());
  }
  // The failure was used up, so the same request now starts a worker.
  ASSERT_TRUE(request_refresh(state_, host_, "/no/such/dir", true, unpaced_).is_ok());
  wait_idle();
  EXPECT_EQ(finished().size(), 1u);
}

// A missing path yields a message for a forced request and null for a non-forced one, whether one
// worker serves both or two do.
TEST_F(DirectoryRefreshTest, ReportsVanishedPathsOnlyForForcedRefreshes) {
  ASSERT_TRUE(request_refresh(state_, host_, "/no/such/dir", true, unpaced_).is_ok());
  ASSERT_TRUE(request_refresh(state_, host_, "/no/such/other", false, unpaced_).is_ok());
  // The worker may end between the two requests and a second one take the other path.
  ASSERT_TRUE(host_.wait_until([](const std::vector<RecordingHost::Event>& events) {
    return std::count_if(events.begin(), events.end(), [](const RecordingHost::Event& e) {
             return e.first == "scan-refresh-finished";
           }) >= 2;
  }));
  // And every worker that started has ended.
  ASSERT_TRUE(host_.wait_until([](const std::vector<RecordingHost::Event>& events) {
    return std::count(events.begin(), events.end(),
                      RecordingHost::Event("scan-refresh-running", true)) ==
           std::count(events.begin(), events.end(),
                      RecordingHost::Event("scan-refresh-running", false));
  }));
  const auto results = finished();
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(to_json_text(results[0]), R"(["/no/such/dir","目录不存在：/no/such/dir"])");
  EXPECT_EQ(to_json_text(results[1]), R"(["/no/such/other",null])");
  // The first event is a worker announcing it runs.
  EXPECT_EQ(host_.events().front(), RecordingHost::Event("scan-refresh-running", true));
}

// Four baseline rows; refreshing a must drop the rows of a and a/b only. "ab" starts with the same
// letters but is a sibling, so it stays.
TEST_F(DirectoryRefreshTest, ForcedRefreshRemeasuresAndDropsTheSubtreesBaselineRows) {
  testing::TempTree tree("refresh");
  tree.file("a/b/f", 5000);
  tree.file("ab/g", 10);
  const std::string a = tree.path("a");
  const std::string b = tree.path("a/b");
  BaselineTable table = {{native_key(tree.root()), {1, 1, 1}},
                         {native_key(a), {1, 1, 1}},
                         {native_key(b), {1, 1, 1}},
                         {native_key(tree.path("ab")), {1, 1, 1}}};
  save_baseline(table);
  state_.baseline = std::make_shared<const BaselineTable>(table);
  // A stale size for b; only a real walk of the subtree replaces it with the measured one.
  state_.dir_sizes[native_key(b)] = {1, 1};

  // The trailing separator is dropped: the finished event names a without it.
  ASSERT_TRUE(
      request_refresh(state_, host_, a + testing::native_separator(), true, unpaced_).is_ok());
  wait_idle();
  ASSERT_EQ(finished().size(), 1u);
  EXPECT_EQ(to_json_text(finished()[0]), to_json_text(Json::array({a, "目录刷新完成"})));

  const BaselineTable saved = load_baseline();
  // Four rows minus a and a/b leaves two, in the file and in memory.
  EXPECT_EQ(saved.size(), 2u);
  EXPECT_TRUE(saved.contains(native_key(tree.root())));
  EXPECT_TRUE(saved.contains(native_key(tree.path("ab")))) << "a sibling sharing the prefix stays";
  EXPECT_EQ(state_.baseline->size(), 2u);

  // The stale entry below was dropped, so the subtree is measured afresh.
  const auto records = host_.records();
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.back()["path"], a);
  EXPECT_GE(records.back()["size"].get<std::uint64_t>(), 5000u);
  EXPECT_EQ(state_.dir_sizes.at(native_key(b)).size, testing::measure_tree(b).size);
}

// The file holds two rows and memory an empty table; the refresh must work from the file, drop a's
// row and keep the row outside the subtree.
TEST_F(DirectoryRefreshTest, AfterAStoppedScanForcedRefreshKeepsTheStoredRowsOfOtherDirectories) {
  testing::TempTree tree("stopped");
  tree.file("a/f", 10);
  const std::string elsewhere = native_key(example_path("/elsewhere"));
  const BaselineTable stored = {{elsewhere, {1, 2, 3}}, {native_key(tree.path("a")), {1, 1, 1}}};
  save_baseline(stored);
  // A stopped full scan leaves an empty table in memory and the file as it was.
  state_.baseline = std::make_shared<const BaselineTable>();

  ASSERT_TRUE(request_refresh(state_, host_, tree.path("a"), true, unpaced_).is_ok());
  wait_idle();
  const BaselineTable saved = load_baseline();
  EXPECT_EQ(saved.size(), 1u);
  EXPECT_TRUE(saved.contains(elsewhere));
}

// A non-forced request for a directory whose size is known answers null and sends no records.
TEST_F(DirectoryRefreshTest, PriorityForAMeasuredDirectorySendsNoRecords) {
  testing::TempTree tree("priority");
  tree.file("f", 100);
  state_.dir_sizes[native_key(tree.root())] = {100, 4096};
  ASSERT_TRUE(request_refresh(state_, host_, tree.root(), false, unpaced_).is_ok());
  wait_idle();
  EXPECT_EQ(to_json_text(finished().at(0)), to_json_text(Json::array({tree.root(), nullptr})));
  EXPECT_TRUE(host_.records().empty());

  // An unknown one is measured, silently.
  tree.file("new/x", 7);
  ASSERT_TRUE(request_refresh(state_, host_, tree.path("new"), false, unpaced_).is_ok());
  // Two workers have now ended, one for each request.
  wait_idle(2);
  EXPECT_EQ(host_.records().back()["size"], testing::measure_tree(tree.path("new")).size);
}

TEST_F(DirectoryRefreshTest, ForcedRefreshGivesTheTotalsOfTheScanEvenWithHardLinks) {
  // Three names of one file in two directories, and a file with a name outside the tree:
  // whichever directory the scan counted a file in, a refresh counts it there again.
  testing::TempTree outside("outside");
  outside.file("shared", 70'000);
  testing::TempTree tree("links");
  tree.file("links/orig", 300'000);
  tree.hard_link("links/orig", "links/same-dir");
  tree.hard_link("links/orig", "other/far");
  std::filesystem::create_hard_link(outside.path("shared"), tree.path("links/from-outside"));
  tree.file("other/plain", 1000);
  // The last record marked done for a path, or null when there is none.
  const auto latest = [this](const std::string& path) {
    Json found;
    for (const Json& record : host_.records()) {
      if (record["path"] == path && record["done"] == true) found = record;
    }
    return found;
  };

  // A full scan first, so the state records which directory each linked file was counted in.
  ASSERT_TRUE(start_scan(state_, host_, {tree.root()}, true, false, unpaced_));
  ASSERT_TRUE(host_.wait_for([](const auto& e) { return e.first == "scan-finished"; }));
  { std::lock_guard lock(state_.control_mutex); }
  const auto du = testing::du_totals(tree.root());
  ASSERT_TRUE(du);
  // The scan's root total must match du, which counts each inode once.
  ASSERT_EQ(latest(tree.root())["size"], du->bytes);

  std::ptrdiff_t runs = 0;
  // links is refreshed twice, with the root refreshed in between; each refresh must give the size
  // the scan gave.
  for (const std::string& path :
       {tree.path("links"), tree.path("other"), tree.root(), tree.path("links")}) {
    SCOPED_TRACE(path);
    const Json scanned = latest(path);
    ASSERT_TRUE(request_refresh(state_, host_, path, true, unpaced_).is_ok());
    // Workers accumulate, so the n-th refresh waits for the n-th end.
    wait_idle(++runs);
    const Json refreshed = latest(path);
    EXPECT_EQ(refreshed["size"], scanned["size"]);
    EXPECT_EQ(refreshed["al"], scanned["al"]);
    EXPECT_EQ(state_.dir_sizes.at(native_key(path)).size, scanned["size"].get<std::uint64_t>());
  }
  // After all refreshes the root still agrees with du in bytes and allocation.
  EXPECT_EQ(latest(tree.root())["size"], du->bytes);
  EXPECT_EQ(latest(tree.root())["al"], du->allocated);
}

}  // namespace
}  // namespace vastmere::scan
