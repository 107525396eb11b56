/*
 * Runs start_scan and stop_scan against a real directory tree in a private data directory: refused
 * roots and busy states, a full scan followed by an incremental one that reuses the unchanged
 * root, a change deep below a reused root, the closing message under a comma locale, a thread that
 * fails to start, and a scan stopped mid-walk. Each test records the events a scan posts in a
 * RecordingHost and then checks the shared ScanState. Those checks come only after wait_finished,
 * which waits for the scan-finished event and then for control_mutex, so the scan thread has
 * finished writing the state.
 */
#include "scan/scan_session.h"

#include <gtest/gtest.h>

#include <clocale>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>

#include "core/number_text.h"
#include "core/thread_start.h"

#include "support/data_home.h"
#include "support/environment.h"
#include "support/file_contents.h"
#include "support/native_path.h"
#include "support/recording_host.h"
#include "support/temp_tree.h"

namespace vastmere::scan {
namespace {

namespace fs = std::filesystem;

using testing::RecordingHost;

// Waits for scan-finished, then for the scan thread to let go of the control block.
std::string wait_finished(RecordingHost& host, ScanState& state) {
  // The predicate matches the event name only, so this returns at the first scan-finished event.
  EXPECT_TRUE(
      host.wait_for([](const RecordingHost::Event& e) { return e.first == "scan-finished"; }));
  // Taking the lock blocks while the scan thread still holds it; the lock is released again on
  // return.
  std::lock_guard control(state.control_mutex);
  return host.named("scan-finished").at(0).second.get<std::string>();
}

class ScanSessionTest : public testing::DataHomeTest {
 protected:
  void SetUp() override {
    DataHomeTest::SetUp();
    fs::create_directories(scratch() / "tree");
  }
  void write_file(const fs::path& path, std::size_t bytes) { put(path, std::string(bytes, 'x')); }
  std::string tree() const { return (scratch() / "tree").string(); }
  fs::path baseline_file() const { return data_dir() / "scan-baseline.json"; }

  ScanState state_;
  WalkPolicy unpaced_{.paced = false, .background = false};
};

TEST_F(ScanSessionTest, RefusesBadRootsWithTheirTexts) {
  RecordingHost log;
  struct Case {
    std::vector<std::string> roots;
    std::string error;
  };
  // A root is shown as normalised: on Windows with '\\', and keeping a trailing one.
  const bool windows = testing::native_separator() == '\\';
  const std::string missing = testing::native_join(tree(), "missing");
  const Case cases[] = {
      {{}, "未指定扫描范围"},
      {{"relative/dir"}, "目录不存在或不是绝对路径：" + testing::native_join("relative", "dir")},
      {{"  //no/such//dir/ "},
       std::string("目录不存在或不是绝对路径：") +
           (windows ? "\\no\\such\\dir\\" : "/no/such/dir")},
      {{tree(), missing}, "目录不存在或不是绝对路径：" + missing},
  };
  // A plain file as a root is refused as well; that case is checked below without a fixed text.
  write_file(scratch() / "plain", 1);
  for (const Case& c : cases) {
    auto started = start_scan(state_, log, c.roots, true, false, unpaced_);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), c.error);
  }
  auto file_root = start_scan(state_, log, {(scratch() / "plain").string()}, true, false, unpaced_);
  EXPECT_FALSE(file_root);
  // Refused requests post no event and leave scan_counter at 0, so the next accepted scan still
  // gets id 1.
  EXPECT_TRUE(log.events().empty());
  EXPECT_EQ(state_.control.scan_counter, 0u);
}

TEST_F(ScanSessionTest, RefusesWhileAScanOrRefreshRuns) {
  RecordingHost log;
  // Either flag alone, refreshing or scanning, is enough to refuse a new scan.
  state_.control.refreshing = true;
  auto started = start_scan(state_, log, {tree()}, true, false, unpaced_);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), "已有扫描在进行，请等当前扫描结束");
  state_.control.refreshing = false;
  state_.control.scanning = true;
  EXPECT_FALSE(start_scan(state_, log, {tree()}, true, false, unpaced_));
  EXPECT_TRUE(log.events().empty());
}

TEST_F(ScanSessionTest, RunsAFullScanThenReusesTheUnchangedRoot) {
  write_file(scratch() / "tree" / "a" / "one", 1000);
  write_file(scratch() / "tree" / "b" / "two", 2000);
  // The root as the program records it ("…\\tree\\" on Windows keeps its separator).
  const std::string root_path = testing::native_scan_root(tree() + "//");
  RecordingHost first;
  // The fourth argument is full and the fifth is byAi, as the scan-started payloads below show:
  // (true, false) here, (false, true) in the second call.
  auto id = start_scan(state_, first, {tree() + "//"}, true, false, unpaced_);
  ASSERT_TRUE(id) << id.error();
  EXPECT_EQ(*id, 1u);
  const std::string message = wait_finished(first, state_);
  // The duration is matched with exactly one decimal digit after a point, and a full scan reuses 0
  // directories.
  EXPECT_TRUE(
      std::regex_match(message, std::regex("扫描完成，用时 \\d+\\.\\ds，增量复用 0 个目录")))
      << message;
  ASSERT_FALSE(first.events().empty());
  EXPECT_EQ(first.events().front().first, "scan-started");
  EXPECT_EQ(to_json_text(first.events().front().second),
            R"({"byAi":false,"full":true,"roots":)" + to_json_text(Json::array({root_path})) +
                R"(,"scanId":1})");
  const auto records = first.records();
  ASSERT_FALSE(records.empty());
  // The last record is the root's: its size equals the measured tree, and done is true.
  const Json& root = records.back();
  EXPECT_EQ(root["path"], root_path);
  EXPECT_EQ(root["size"], testing::measure_tree(tree()).size);
  EXPECT_EQ(root["done"], true);
  EXPECT_EQ(state_.control.status, "completed");
  EXPECT_FALSE(state_.control.scanning);
  ASSERT_TRUE(state_.last_scan);
  // last_scan keeps the root in key form, and fresh is true only after a full scan.
  EXPECT_EQ(state_.last_scan->roots, std::vector<std::string>{testing::native_key(root_path)});
  EXPECT_TRUE(state_.last_scan->fresh);
  EXPECT_TRUE(fs::exists(baseline_file()));

  RecordingHost second;
  ASSERT_TRUE(start_scan(state_, second, {root_path}, false, true, unpaced_));
  // Nothing changed, so the incremental scan reuses the root as one directory and sends a single
  // record identical to the earlier root record.
  EXPECT_NE(wait_finished(second, state_).find("增量复用 1 个目录"), std::string::npos);
  const auto reused = second.records();
  ASSERT_EQ(reused.size(), 1u);
  EXPECT_EQ(to_json_text(reused[0]), to_json_text(root));
  EXPECT_EQ(second.events().front().second["byAi"], true);
  EXPECT_EQ(second.events().front().second["scanId"], 2u);
  EXPECT_FALSE(state_.last_scan->fresh);
}

TEST_F(ScanSessionTest, IncrementalScansSeeAChangeDeepBelowARootTheyTookOverBefore) {
  write_file(scratch() / "tree" / "a" / "b" / "one", 1000);
  write_file(scratch() / "tree" / "c" / "two", 2000);
  for (const char* dir : {"", "a", "a/b", "c"}) {
    // Each directory is set to an age of 100 seconds before the first scan.
    testing::set_age(scratch() / "tree" / dir, std::chrono::seconds(100));
  }
  const auto scan = [this](bool full) {
    RecordingHost host;
    EXPECT_TRUE(start_scan(state_, host, {tree()}, full, false, unpaced_));
    const std::string message = wait_finished(host, state_);
    return std::pair(message, host.records().back());
  };
  scan(true);
  // Taken over whole, and still checked whole the next time: the file keeps every row.
  EXPECT_NE(scan(false).first.find("增量复用 1 个目录"), std::string::npos);
  write_file(scratch() / "tree" / "a" / "b" / "new", 50'000);
  const auto [message, root] = scan(false);
  // The new file lies under a/b, yet the message still counts one reused directory. The root's
  // size and al must match the measured tree, so the new 50,000 bytes are counted.
  EXPECT_NE(message.find("增量复用 1 个目录"), std::string::npos) << "only c: " << message;
  EXPECT_EQ(root["path"], tree());
  EXPECT_EQ(root["size"], testing::measure_tree(tree()).size);
  EXPECT_EQ(root["al"], testing::measure_tree(tree()).al);
}

TEST_F(ScanSessionTest, TheClosingMessageKeepsItsDecimalPointUnderACommaLocale) {
  // The desktop host runs under the user's locale (GTK sets it): build a comma-decimal one.
#ifdef _WIN32
  // Windows has its locales built in.
  ASSERT_NE(std::setlocale(LC_ALL, "German_Germany.1252"), nullptr);
#else
  const fs::path locales = scratch() / "locales";
  fs::create_directories(locales);
  const std::string build =
      "localedef -i de_DE -f UTF-8 '" + (locales / "de_DE.UTF-8").string() + "' >/dev/null 2>&1";
  ASSERT_EQ(std::system(build.c_str()), 0) << "localedef (Debian package locales) is needed";
  testing::set_env("LOCPATH", locales.string());
  ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr);
#endif
  char probe[16];
  // If snprintf prints "2,5", the comma locale really governs number formatting during the scan.
  std::snprintf(probe, sizeof probe, "%.1f", 2.5);
  EXPECT_STREQ(probe, "2,5");  // the locale is really in force

  write_file(scratch() / "tree" / "a", 10);
  RecordingHost host;
  ASSERT_TRUE(start_scan(state_, host, {tree()}, true, false, unpaced_));
  const std::string message = wait_finished(host, state_);
  // The C locale and LOCPATH are restored before the checks below.
  std::setlocale(LC_ALL, "C");
  testing::unset_env("LOCPATH");
  EXPECT_TRUE(
      std::regex_match(message, std::regex("扫描完成，用时 \\d+\\.\\ds，增量复用 0 个目录")))
      << message;
  // format_bytes also keeps a point: 1536 * 1024 bytes is 1.5 * 1024 * 1024, shown as "1.5 MB".
  EXPECT_EQ(format_bytes(1536 * 1024), "1.5 MB");
}

TEST_F(ScanSessionTest, AScanThreadThatCannotStartLeavesScansPossible) {
  write_file(scratch() / "tree" / "a", 10);
  RecordingHost host;
  // Makes only the next thread start fail, so the second start_scan below gets a working thread.
  fail_next_thread_starts_for_testing(1);
  auto refused = start_scan(state_, host, {tree()}, true, false, unpaced_);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("无法启动扫描：")) << refused.error();
  EXPECT_TRUE(host.events().empty()) << "nothing announced for a scan that never ran";
  // scanning is cleared again after the failed start; otherwise the retry below would be refused
  // as busy.
  EXPECT_FALSE(state_.control.scanning);

  ASSERT_TRUE(start_scan(state_, host, {tree()}, true, false, unpaced_));
  EXPECT_TRUE(wait_finished(host, state_).starts_with("扫描完成"));
  EXPECT_EQ(state_.control.status, "completed");
}

TEST_F(ScanSessionTest, AStoppedScanReportsItAndKeepsTheBaseline) {
  // 600 directories, each with a child, give the walk many directories, so a stop requested at the
  // first scan-batch event lands before the walk ends.
  for (int i = 0; i < 600; ++i)
    fs::create_directories(scratch() / "tree" / std::to_string(i) / "x");
  put(baseline_file(), R"({"v":1,"rows":[]})");
  RecordingHost log;
  log.on_event = [this](const RecordingHost::Event& event) {
    // stop_scan is called from the event callback itself, once for every scan-batch event.
    if (event.first == "scan-batch") stop_scan(state_);
  };
  ASSERT_TRUE(start_scan(state_, log, {tree()}, true, false, unpaced_));
  EXPECT_EQ(wait_finished(log, state_), "扫描已停止");
  EXPECT_EQ(state_.control.status, "stopped");
  // A stopped scan sets no last_scan, and the baseline file keeps its earlier content byte for
  // byte.
  EXPECT_FALSE(state_.last_scan);
  for (const Json& record : log.records()) {
    EXPECT_FALSE(record.contains("summarized")) << record;
    // The unfinished root gets no record, and no record carries the summarized field.
    EXPECT_NE(record["path"], tree()) << "the unfinished root got a record";
  }
  EXPECT_EQ(contents(baseline_file()), R"({"v":1,"rows":[]})");
}

}  // namespace
}  // namespace vastmere::scan
