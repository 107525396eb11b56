// The session log's start-up preparation, app_log and diag_report through the dispatcher,
// on a private data directory.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <set>
#include <string>

#include "core/dispatcher.h"
#include "diag/diag_commands.h"
#include "diag/diag_report.h"
#include "diag/session_log.h"
#include "platform/system.h"
#include "support/data_home.h"
#include "support/log_pattern.h"
#include "support/recording_host.h"

namespace vastmere {
namespace {

namespace fs = std::filesystem;

class SessionLogTest : public testing::DataHomeTest {
 protected:
  void SetUp() override {
    DataHomeTest::SetUp();
    diag::register_diag_commands(dispatcher_, state_);
  }

  Reply call(std::string name, Json args) {
    std::promise<Reply> promise;
    dispatcher_.invoke(std::move(name), std::move(args),
                       [&promise](const Reply& reply) { promise.set_value(reply); });
    return promise.get_future().get();
  }
  void log(const std::string& level, const std::string& msg) {
    const Reply reply = call("app_log", {{"level", level}, {"msg", msg}});
    ASSERT_TRUE(reply.is_ok());
    EXPECT_TRUE(reply.value().is_null());
  }
  Json report() {
    const Reply reply = call("diag_report", Json::object());
    EXPECT_TRUE(reply.is_ok()) << reply.error_text();
    return reply.value();
  }

  fs::path logs() const { return data_dir() / "logs"; }
  fs::path current() const { return logs() / "current.log"; }
  std::set<std::string> log_names() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(logs())) names.insert(entry.path().filename());
    return names;
  }

  static std::string session_line() {
    return std::string(testing::kStamp) + "[session] 启动 v" + VASTMERE_VERSION + " " +
           platform::os_description() + "\n";
  }

  diag::DiagState state_;

 private:
  testing::RecordingHost host_;
  Dispatcher dispatcher_{host_};
};

TEST_F(SessionLogTest, AFirstStartWritesOnlyTheSessionLine) {
  ASSERT_FALSE(fs::exists(data_dir()));
  state_.previous_session_abnormal = true;
  diag::start_session(state_);

  EXPECT_FALSE(state_.previous_session_abnormal);
  EXPECT_EQ(log_names(), std::set<std::string>{"current.log"});
  EXPECT_TRUE(testing::matches_pattern(contents(current()), session_line())) << contents(current());
}

TEST_F(SessionLogTest, FiveStartsKeepTheFourNewestSessions) {
  for (int run = 1; run <= 5; ++run) {
    diag::start_session(state_);
    log("info", "run " + std::to_string(run));
  }
  EXPECT_EQ(log_names(),
            (std::set<std::string>{"current.log", "prev-1.log", "prev-2.log", "prev-3.log"}));
  const char* names[] = {"current.log", "prev-1.log", "prev-2.log", "prev-3.log"};
  for (int i = 0; i < 4; ++i) {
    const std::string text = contents(logs() / names[i]);
    SCOPED_TRACE(names[i]);
    EXPECT_TRUE(testing::match_prefix(text, session_line()) != std::string::npos);
    EXPECT_NE(text.find("] [info] run " + std::to_string(5 - i) + "\n"), std::string::npos);
    EXPECT_EQ(text.find("run 1\n"), std::string::npos);
  }
}

TEST_F(SessionLogTest, ThePreviousLogDecidesTheAbnormalFlag) {
  const std::string marker = std::string(diag::kEndMarker) + "\n";
  struct Case {
    const char* name;
    std::string previous;
    bool abnormal;
  };
  const Case cases[] = {
      {"ended normally", "[UTC 2024-01-01 00:00:00] [session] 启动 v1\n" + marker, false},
      {"killed", "[UTC 2024-01-01 00:00:00] [session] 启动 v1\n", true},
      {"empty", "", true},
      {"marker cut off", "[UTC 2024-01-01 00:00:00] [session] x\n── 会话正常", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    put(current(), c.previous);
    diag::start_session(state_);
    EXPECT_EQ(state_.previous_session_abnormal, c.abnormal);
    EXPECT_EQ(contents(logs() / "prev-1.log"), c.previous);
  }
}

TEST_F(SessionLogTest, AnUnreadableLogCountsAsANormalEnd) {
  fs::create_directories(current());  // a directory where the log should be
  state_.previous_session_abnormal = true;
  diag::start_session(state_);
  EXPECT_FALSE(state_.previous_session_abnormal);
  // Rotated like any other log, so the new run still gets its own file.
  EXPECT_TRUE(fs::is_directory(logs() / "prev-1.log"));
  EXPECT_TRUE(testing::matches_pattern(contents(current()), session_line()));
}

TEST_F(SessionLogTest, EachRotationStepFailsOnItsOwn) {
  put(current(), "cur\n");
  put(logs() / "prev-2.log", "two\n");      // no prev-1.log
  put(logs() / "prev-3.log" / "keep", "");  // a directory: neither deleted nor replaced
  diag::start_session(state_);
  EXPECT_EQ(contents(logs() / "prev-1.log"), "cur\n");
  EXPECT_EQ(contents(logs() / "prev-2.log"), "two\n");
  EXPECT_TRUE(fs::exists(logs() / "prev-3.log" / "keep"));
  EXPECT_TRUE(testing::matches_pattern(contents(current()), session_line()));
}

TEST_F(SessionLogTest, WithoutALogsDirectoryNothingIsWrittenAndNothingFails) {
  break_data_home();
  diag::start_session(state_);
  EXPECT_FALSE(state_.previous_session_abnormal);
  log("error", "lost");
  const Json r = report();
  EXPECT_EQ(r["curTail"], "");
  EXPECT_EQ(r["prevTail"], "");
  EXPECT_EQ(r["panics"], 0u);
}

TEST_F(SessionLogTest, AppLogWritesOneLinePerMessage) {
  diag::start_session(state_);
  log("info", "a\nb\r\nc\rd");
  log("", "no level");
  log("warn", "检测到上次会话异常退出（panic 2 次）");
  log("error", "");

  const std::string text = contents(current());
  const std::string stamp(testing::kStamp);
  EXPECT_TRUE(testing::matches_pattern(
      text, session_line() + stamp + "[info] a b  c d\n" + stamp + "[info] no level\n" + stamp +
                "[warn] 检测到上次会话异常退出（panic 2 次）\n" + stamp + "[error] \n"))
      << text;
}

TEST_F(SessionLogTest, PastOneMebibyteOnlyErrorsAreLogged) {
  struct Case {
    std::uintmax_t size;
    const char* level;
    bool written;
  };
  const Case cases[] = {
      {2 * 1048576, "info", false}, {2 * 1048576, "warn", false}, {2 * 1048576, "", false},
      {2 * 1048576, "error", true}, {1048577, "info", false},     {1048576, "info", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + " " + c.level);
    put(current(), std::string(c.size, 'x'));
    log(c.level, "the message");
    const std::string text = contents(current());
    EXPECT_EQ(text.size() > c.size, c.written);
    if (c.written) {
      EXPECT_TRUE(text.ends_with("] the message\n"));
    }
  }
}

TEST_F(SessionLogTest, AppLogRetriesTheDirectoryOnEachCall) {
  break_data_home();
  diag::start_session(state_);
  set_data_home(scratch() / "data");
  log("info", "later");
  EXPECT_TRUE(contents(current()).ends_with("] [info] later\n"));
}

TEST_F(SessionLogTest, AFreshReportIsEmpty) {
  EXPECT_EQ(report().dump(), R"({"curTail":"","lastAbnormal":false,"os":")" +
                                 platform::os_description() + R"(","panics":0,"prevTail":"",)" +
                                 R"("version":")" VASTMERE_VERSION R"("})");
}

TEST_F(SessionLogTest, TheReportCarriesBothTailsAndTheirPanics) {
  put(current(),
      "[UTC 2024-01-01 00:00:00] [panic] panicked: one | backtrace: f\n"
      "[UTC 2024-01-01 00:00:01] [panic] panicked: two | backtrace: f\n");
  diag::start_session(state_);
  log("error", "[panic][panic] counted as text too");
  const Json r = report();
  EXPECT_TRUE(r["lastAbnormal"].get<bool>());
  EXPECT_EQ(r["prevTail"], contents(logs() / "prev-1.log"));
  EXPECT_EQ(r["curTail"], contents(current()));
  EXPECT_EQ(r["panics"], 4u);
}

TEST_F(SessionLogTest, ALongLogsTailStartsMidLine) {
  std::string text;
  for (int i = 0; text.size() < 50 * 1024; ++i) {
    text += "[UTC 2024-01-01 00:00:00] [info] line " + std::to_string(i) + "\n";
  }
  put(current(), text);
  const std::string tail = report()["curTail"];
  ASSERT_EQ(tail.size(), diag::kTailChars);
  EXPECT_EQ(tail, text.substr(text.size() - diag::kTailChars));
  EXPECT_NE(text[text.size() - diag::kTailChars - 1], '\n');  // not at a line start
}

TEST_F(SessionLogTest, AChineseLogKeepsWholeCharacters) {
  std::string text;
  for (int i = 0; i < 30000; ++i) text += i % 40 == 39 ? "\n" : "汉";
  put(logs() / "prev-1.log", text);
  const std::string tail = report()["prevTail"];
  EXPECT_TRUE(text.ends_with(tail));
  std::size_t characters = 0;
  for (unsigned char c : tail) characters += (c & 0xC0) != 0x80;
  EXPECT_EQ(characters, diag::kTailChars);
  EXPECT_NE(static_cast<unsigned char>(tail.front()) & 0xC0, 0x80);
  EXPECT_GT(tail.size(), 46000u);
}

}  // namespace
}  // namespace vastmere
