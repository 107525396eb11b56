#include "scan/scan_session.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>

namespace vastmere::scan {
namespace {

namespace fs = std::filesystem;

// Collects the session's events in order; can stop the scan when the first batch arrives.
class EventLog : public HostServices {
 public:
  explicit EventLog(ScanState& state) : state_(state) {}

  void emit(std::string_view event, const Json& payload) override {
    std::lock_guard lock(mutex_);
    events.emplace_back(std::string(event), payload);
    if (event == "scan-batch" && stop_on_first_batch) stop_scan(state_);
    changed_.notify_all();
  }
  void send_channel_message(std::string_view, const Json&) override {}
  bool show_main_window(bool) override { return false; }
  void exit_application(int) override {}

  // Waits for scan-finished, then for the scan thread to let go of the control block.
  std::string wait_finished() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock,
                  [this] { return !events.empty() && events.back().first == "scan-finished"; });
    std::string message = events.back().second.get<std::string>();
    lock.unlock();
    std::lock_guard control(state_.control_mutex);
    return message;
  }
  std::vector<Json> records() {
    std::lock_guard lock(mutex_);
    std::vector<Json> out;
    for (const auto& [name, payload] : events) {
      if (name != "scan-batch") continue;
      EXPECT_LE(payload.size(), 256u);
      for (const Json& record : payload) out.push_back(record);
    }
    return out;
  }

  std::vector<std::pair<std::string, Json>> events;
  bool stop_on_first_batch = false;

 private:
  ScanState& state_;
  std::mutex mutex_;
  std::condition_variable changed_;
};

class ScanSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("vastmere-session-" +
            std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "tree");
    if (const char* old = std::getenv("XDG_DATA_HOME")) saved_home_ = old;
    setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
  }
  void TearDown() override {
    if (saved_home_) {
      setenv("XDG_DATA_HOME", saved_home_->c_str(), 1);
    } else {
      unsetenv("XDG_DATA_HOME");
    }
    fs::remove_all(dir_);
  }
  void write_file(const fs::path& path, std::size_t bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << std::string(bytes, 'x');
  }
  std::string tree() const { return (dir_ / "tree").string(); }
  fs::path baseline_file() const {
    return dir_ / "data" / "com.vastmere.app" / "scan-baseline.json";
  }

  fs::path dir_;
  std::optional<std::string> saved_home_;
  ScanState state_;
  WalkPolicy unpaced_{.paced = false, .background = false};
};

TEST_F(ScanSessionTest, RefusesBadRootsWithTheirTexts) {
  EventLog log(state_);
  struct Case {
    std::vector<std::string> roots;
    std::string error;
  };
  const Case cases[] = {
      {{}, "未指定扫描范围"},
      {{"relative/dir"}, "目录不存在或不是绝对路径：relative/dir"},
      {{"  //no/such//dir/ "}, "目录不存在或不是绝对路径：/no/such/dir"},
      {{tree(), tree() + "/missing"}, "目录不存在或不是绝对路径：" + tree() + "/missing"},
  };
  write_file(dir_ / "plain", 1);
  for (const Case& c : cases) {
    auto started = start_scan(state_, log, c.roots, true, false, unpaced_);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), c.error);
  }
  auto file_root = start_scan(state_, log, {(dir_ / "plain").string()}, true, false, unpaced_);
  EXPECT_FALSE(file_root);
  EXPECT_TRUE(log.events.empty());
  EXPECT_EQ(state_.control.scan_counter, 0u);
}

TEST_F(ScanSessionTest, RefusesWhileAScanOrRefreshRuns) {
  EventLog log(state_);
  state_.control.refreshing = true;
  auto started = start_scan(state_, log, {tree()}, true, false, unpaced_);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), "已有扫描在进行，请等当前扫描结束");
  state_.control.refreshing = false;
  state_.control.scanning = true;
  EXPECT_FALSE(start_scan(state_, log, {tree()}, true, false, unpaced_));
  EXPECT_TRUE(log.events.empty());
}

TEST_F(ScanSessionTest, RunsAFullScanThenReusesTheUnchangedRoot) {
  write_file(dir_ / "tree" / "a" / "one", 1000);
  write_file(dir_ / "tree" / "b" / "two", 2000);
  EventLog first(state_);
  auto id = start_scan(state_, first, {tree() + "//"}, true, false, unpaced_);
  ASSERT_TRUE(id) << id.error();
  EXPECT_EQ(*id, 1u);
  const std::string message = first.wait_finished();
  EXPECT_TRUE(
      std::regex_match(message, std::regex("扫描完成，用时 \\d+\\.\\ds，增量复用 0 个目录")))
      << message;
  ASSERT_FALSE(first.events.empty());
  EXPECT_EQ(first.events.front().first, "scan-started");
  EXPECT_EQ(to_json_text(first.events.front().second),
            R"({"byAi":false,"full":true,"roots":[")" + tree() + R"("],"scanId":1})");
  const auto records = first.records();
  ASSERT_FALSE(records.empty());
  const Json& root = records.back();
  EXPECT_EQ(root["path"], tree());
  EXPECT_EQ(root["size"], 3000u);
  EXPECT_EQ(root["done"], true);
  EXPECT_EQ(state_.control.status, "completed");
  EXPECT_FALSE(state_.control.scanning);
  ASSERT_TRUE(state_.last_scan);
  EXPECT_EQ(state_.last_scan->roots, std::vector<std::string>{tree()});
  EXPECT_TRUE(state_.last_scan->fresh);
  EXPECT_TRUE(fs::exists(baseline_file()));

  EventLog second(state_);
  ASSERT_TRUE(start_scan(state_, second, {tree()}, false, true, unpaced_));
  EXPECT_NE(second.wait_finished().find("增量复用 1 个目录"), std::string::npos);
  const auto reused = second.records();
  ASSERT_EQ(reused.size(), 1u);
  EXPECT_EQ(to_json_text(reused[0]), to_json_text(root));
  EXPECT_EQ(second.events.front().second["byAi"], true);
  EXPECT_EQ(second.events.front().second["scanId"], 2u);
  EXPECT_FALSE(state_.last_scan->fresh);
}

TEST_F(ScanSessionTest, AStoppedScanReportsItAndKeepsTheBaseline) {
  for (int i = 0; i < 600; ++i) fs::create_directories(dir_ / "tree" / std::to_string(i) / "x");
  write_file(baseline_file(), 0);
  std::ofstream(baseline_file()) << R"({"v":1,"rows":[]})";
  EventLog log(state_);
  log.stop_on_first_batch = true;
  ASSERT_TRUE(start_scan(state_, log, {tree()}, true, false, unpaced_));
  EXPECT_EQ(log.wait_finished(), "扫描已停止");
  EXPECT_EQ(state_.control.status, "stopped");
  EXPECT_FALSE(state_.last_scan);
  for (const Json& record : log.records()) {
    EXPECT_FALSE(record.contains("summarized")) << record;
    EXPECT_NE(record["path"], tree()) << "the unfinished root got a record";
  }
  std::ifstream in(baseline_file());
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), R"({"v":1,"rows":[]})");
}

}  // namespace
}  // namespace vastmere::scan
