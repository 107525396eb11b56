// The session log's start-up preparation, app_log and diag_report through the dispatcher,
// on a private data directory.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <set>
#include <string>
#include <vector>

#include "core/dispatcher.h"
#include "diag/diag_commands.h"
#include "diag/diag_report.h"
#include "diag/session_log.h"
#include "platform/system.h"
#include "support/data_home.h"
#include "support/file_contents.h"
#include "support/log_pattern.h"
#include "support/process_end.h"
#include "support/recording_host.h"
#include "support/shared_data_home.h"

namespace vastmere {
namespace {

namespace fs = std::filesystem;

// Each test gets a private data directory. The diag commands are registered against state_, so
// direct start_session(state_) calls and the app_log and diag_report calls made through the
// dispatcher act on one shared state. That is why a flag set by a direct start shows up in a later
// report.
class SessionLogTest : public testing::DataHomeTest {
 protected:
  void SetUp() override {
    DataHomeTest::SetUp();
    diag::register_diag_commands(dispatcher_, state_);
  }

  // Turns the dispatcher's callback-style invoke into a blocking call. The callback fills a
  // promise on this stack frame, and get() waits for it, so call never returns before the reply
  // arrives. If the callback never ran, get() would block for good.
  Reply call(std::string name, Json args) {
    std::promise<Reply> promise;
    dispatcher_.invoke(std::move(name), std::move(args),
                       [&promise](const Reply& reply) { promise.set_value(reply); });
    return promise.get_future().get();
  }
  // app_log answers ok with a null value. The ASSERT inside this void helper only leaves the
  // helper, not the calling test.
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
  // A set, so comparisons ignore directory order. The directory iterator throws if the logs
  // directory does not exist.
  std::set<std::string> log_names() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(logs()))
      names.insert(entry.path().filename().string());
    return names;
  }

  // The expected first line of every new log, as a pattern whose stamp matches any time.
  static std::string session_line() {
    return std::string(testing::kStamp) + "[session] 启动 v" + VASTMERE_VERSION + " " +
           platform::os_description() + "\n";
  }

  diag::DiagState state_;

 private:
  // host_ is declared before dispatcher_ because members are built in declaration order, and
  // dispatcher_ is constructed from host_.
  testing::RecordingHost host_;
  Dispatcher dispatcher_{host_};
};

// The data directory does not exist yet, so start_session must create it. The flag is set
// beforehand to show that a start with no previous log clears it.
TEST_F(SessionLogTest, AFirstStartWritesOnlyTheSessionLine) {
  ASSERT_FALSE(fs::exists(data_dir()));
  state_.previous_session_abnormal = true;
  diag::start_session(state_);

  EXPECT_FALSE(state_.previous_session_abnormal);
  EXPECT_EQ(log_names(), std::set<std::string>{"current.log"});
  EXPECT_TRUE(testing::matches_pattern(contents(current()), session_line())) << contents(current());
  // What the page logs is the user's business alone.
#ifndef _WIN32
  struct stat st {};
  ASSERT_EQ(::stat(logs().c_str(), &st), 0);
  // Masking with 0777 drops the file-type bits and keeps only the permission bits.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(current().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
#endif
}

// Each start rotates, then one line is logged. After run 5, current.log holds run 5, prev-1 run 4,
// prev-2 run 3 and prev-3 run 2; run 1's log has been dropped.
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
    // For names[i] the run is 5 - i, e.g. prev-2.log (i = 2) holds run 3.
    EXPECT_NE(text.find("] [info] run " + std::to_string(5 - i) + "\n"), std::string::npos);
    EXPECT_EQ(text.find("run 1\n"), std::string::npos);
  }
}

// Each case overwrites current.log, and the next start rotates those bytes unchanged into
// prev-1.log. The run counts as normal only when the file ends with the marker as a line of its
// own, followed by its line feed.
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
      {"marker alone", marker, false},
      {"marker without its line feed",
       "[UTC 2024-01-01 00:00:00] [session] x\n" + std::string(diag::kEndMarker), true},
      {"marker inside a logged line",
       "[UTC 2024-01-01 00:00:00] [session] x\n[UTC 2024-01-01 00:00:01] [info] " + marker, true},
      {"marker at the end of a line", "[UTC 2024-01-01 00:00:00] [session] x" + marker, true},
      {"lines after the marker",
       "[UTC 2024-01-01 00:00:00] [session] x\n" + marker +
           "[UTC 2024-01-01 00:00:01] [panic] panicked: late | backtrace: f\n",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // This replaces the new current.log that the previous case's start wrote.
    put(current(), c.previous);
    diag::start_session(state_);
    EXPECT_EQ(state_.previous_session_abnormal, c.abnormal);
    EXPECT_EQ(contents(logs() / "prev-1.log"), c.previous);
  }
}

// A page message is only ever a line of its own that begins with its timestamp, so no
// text it carries can end a killed run's log like a normal end.
TEST_F(SessionLogTest, NoLoggedTextPassesForTheEndMarker) {
  const std::string marker(diag::kEndMarker);
  struct Case {
    const char* name;
    std::string level;
    std::string message;
  };
  const Case cases[] = {
      {"the marker", "info", marker},
      {"a line feed and the marker", "info", "done\n" + marker},
      {"the marker on a line of its own", "error", "\n" + marker + "\n"},
      {"carriage returns around it", "warn", "\r\n" + marker + "\r\n"},
      {"the marker as the level", "\n" + marker + "\n", ""},
  };
  // Each case starts a run, logs once and starts again without end_session. The killed run's log
  // must hold exactly two line feeds, one for the session line and one for the logged line. So
  // line feeds in the message, or even in the level, never open a line that could pass for the
  // marker.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    diag::start_session(state_);
    log(c.level, c.message);
    // No end_session: the run was killed.
    diag::start_session(state_);
    EXPECT_TRUE(state_.previous_session_abnormal);
    const std::string previous = contents(logs() / "prev-1.log");
    EXPECT_EQ(std::count(previous.begin(), previous.end(), '\n'), 2) << previous;
  }
}

// A directory cannot be read as a log, so the start treats it as a normal end rather than an
// abnormal one.
TEST_F(SessionLogTest, AnUnreadableLogCountsAsANormalEnd) {
  fs::create_directories(current());  // a directory where the log should be
  state_.previous_session_abnormal = true;
  diag::start_session(state_);
  EXPECT_FALSE(state_.previous_session_abnormal);
  // Rotated like any other log, so the new run still gets its own file.
  EXPECT_TRUE(fs::is_directory(logs() / "prev-1.log"));
  EXPECT_TRUE(testing::matches_pattern(contents(current()), session_line()));
}

// prev-1.log is missing and prev-3.log is a non-empty directory. Afterwards current.log has still
// moved to prev-1. prev-2 stays put because prev-3 could neither be removed nor replaced, and a
// fresh current.log is written.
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

// With the data home broken, the start raises no abnormal flag and app_log still replies ok. The
// report comes back with empty tails and zero panics.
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

// Each line feed, CRLF pair and bare carriage return becomes one space, so "a\nb\r\nc\rd" becomes
// "a b  c d", with two spaces for the CRLF. An empty level is written as info, and an empty
// message still yields a line.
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

// No start here: app_log appends to current.log on its own. A log of exactly 1048576 bytes still
// takes an info line, while 1048577 bytes already refuses it. At 2 MiB, warn, info and the empty
// level are all dropped, and only error gets through.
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
    // The file grows past its planted size only if the line was written.
    EXPECT_EQ(text.size() > c.size, c.written);
    if (c.written) {
      EXPECT_TRUE(text.ends_with("] the message\n"));
    }
  }
}

// The start fails on the broken home. app_log then finds the data home usable again and creates
// the logs directory itself on this call.
TEST_F(SessionLogTest, AppLogRetriesTheDirectoryOnEachCall) {
  break_data_home();
  diag::start_session(state_);
  set_data_home(scratch() / "data");
  log("info", "later");
  EXPECT_TRUE(contents(current()).ends_with("] [info] later\n"));
}

// With no start and no logs, every field is empty or false. The expected text lists the keys in
// alphabetical order.
TEST_F(SessionLogTest, AFreshReportIsEmpty) {
  EXPECT_EQ(report().dump(), R"({"curTail":"","lastAbnormal":false,"os":")" +
                                 platform::os_description() + R"(","panics":0,"prevTail":"",)" +
                                 R"("version":")" VASTMERE_VERSION R"("})");
}

// The planted log becomes prev-1 and adds two panics. The error message writes "[panic]" twice
// more into current.log, so the count of 4 is a count of text occurrences across both tails.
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

// The lines reach over 50 KiB of ASCII, so characters equal bytes and the tail is exactly the last
// kTailChars bytes. The byte before the cut is checked to not be a line feed, which shows the cut
// is not moved to a line start.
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

// The text has 29250 three-byte characters and 750 line feeds, 88500 bytes in all. It is planted
// as prev-1.log only, with no current.log.
TEST_F(SessionLogTest, AChineseLogKeepsWholeCharacters) {
  std::string text;
  for (int i = 0; i < 30000; ++i) text += i % 40 == 39 ? "\n" : "汉";
  put(logs() / "prev-1.log", text);
  const std::string tail = report()["prevTail"];
  EXPECT_TRUE(text.ends_with(tail));
  std::size_t characters = 0;
  // Every byte that is not a 10xxxxxx continuation byte starts one UTF-8 character, so this counts
  // characters.
  for (unsigned char c : tail) characters += (c & 0xC0) != 0x80;
  EXPECT_EQ(characters, diag::kTailChars);
  EXPECT_NE(static_cast<unsigned char>(tail.front()) & 0xC0, 0x80);
  // Over 46000 bytes shows that the tail's length is counted in characters, not in bytes.
  EXPECT_GT(tail.size(), 46000u);
}

// Whatever stands in a log's place, a writer neither follows it out of the logs directory
// nor hangs on it: a link is replaced by a new log, anything else is left alone.
TEST_F(SessionLogTest, ALinkInTheLogsPlaceIsReplacedNotFollowed) {
  // The link is aimed in turn at an oversized regular file, a path that does not exist, and a
  // directory. Each time, one app_log call must replace the link with a regular file holding only
  // the new line.
  const fs::path outside = scratch() / "outside.txt";
  const std::string outside_text(2 * 1048576, 'o');  // past the size limit, were it followed
  const fs::path missing = scratch() / "never-created.txt";
  const fs::path outside_directory = scratch() / "outside-directory";
  fs::create_directories(outside_directory);
  put(outside, outside_text);
  diag::start_session(state_);
  for (const fs::path& target : {outside, missing, outside_directory}) {
    SCOPED_TRACE(target);
    // This removes the regular file that the previous iteration's log call left behind.
    fs::remove(current());
    testing::make_symlink(target, current());
    log("info", "after the swap");
    // symlink_status does not follow links, so a regular file here means the link itself was
    // replaced.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(current())));
    EXPECT_TRUE(testing::matches_pattern(contents(current()),
                                         std::string(testing::kStamp) + "[info] after the swap\n"))
        << contents(current());
    EXPECT_EQ(contents(outside), outside_text);
    EXPECT_FALSE(fs::exists(missing));
    EXPECT_TRUE(fs::is_empty(outside_directory));
  }
}

TEST_F(SessionLogTest, AFifoInTheLogsPlaceBlocksNoWriter) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows has no FIFOs in directories (its named pipes live under \\\\.\\pipe)";
#else
  // The FIFO is made with no session started, so the app_log call alone must open the path without
  // waiting for a reader.
  fs::create_directories(logs());
  ASSERT_EQ(::mkfifo(current().c_str(), 0600), 0);
  log("error", "nowhere to go");  // an open that waited for a reader would never return
  EXPECT_TRUE(fs::is_fifo(current()));

  // A FIFO cannot be read as a log, so it counts as a normal end and is rotated to prev-1
  // unchanged.
  diag::start_session(state_);  // moved aside like any log that cannot be read
  EXPECT_FALSE(state_.previous_session_abnormal);
  EXPECT_TRUE(fs::is_fifo(logs() / "prev-1.log"));
  EXPECT_TRUE(testing::matches_pattern(contents(current()), session_line()));
#endif
}

// Under Wine the rotation leaves no link at prev-N.log (the links are not moved as links):
// not yet known whether Wine's rename or the Windows back end is at fault.
#ifdef _WIN32
#define SKIP_LINK_ROTATION_ON_WINDOWS() \
  GTEST_SKIP() << "under Wine a rotated log link does not stay a link at prev-N.log"
#else
// A no-op expression, so that every use of the macro ends with a semicolon on both platforms.
#define SKIP_LINK_ROTATION_ON_WINDOWS() (void)0
#endif

// current.log is a link to a file outside the logs directory that holds a panic line. The start
// must rotate the link itself to prev-1 without reading through it, so there is no abnormal flag.
// The report must then show an empty prevTail and zero panics.
TEST_F(SessionLogTest, AStartNeitherReadsNorWritesThroughALinkedLog) {
  SKIP_LINK_ROTATION_ON_WINDOWS();
  // Read through the link, this would say the last run was killed after a panic.
  const fs::path outside = scratch() / "outside.log";
  const std::string outside_text = "[UTC 2024-01-01 00:00:00] [panic] panicked: x | backtrace: f\n";
  put(outside, outside_text);
  fs::create_directories(logs());
  testing::make_symlink(outside, current());

  diag::start_session(state_);
  EXPECT_FALSE(state_.previous_session_abnormal);
  EXPECT_TRUE(testing::is_symbolic_link((logs() / "prev-1.log").string()));
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(current())));
  EXPECT_TRUE(testing::matches_pattern(contents(current()), session_line()));
  EXPECT_EQ(contents(outside), outside_text);
  const Json r = report();
  EXPECT_EQ(r["prevTail"], "");
  EXPECT_EQ(r["panics"], 0u);
}

// Before the start, prev-1..3 are links. The start moves current.log to prev-1 and shifts links 1
// and 2 down a slot. It drops the link that was at prev-3, but leaves its target in place.
TEST_F(SessionLogTest, RotationMovesAndDropsLinkedLogsButNeverTheirTargets) {
  SKIP_LINK_ROTATION_ON_WINDOWS();
  put(current(), "cur\n");
  std::vector<fs::path> targets;
  for (int i = 1; i <= 3; ++i) {
    targets.push_back(scratch() / ("outside-" + std::to_string(i)));
    put(targets.back(), "outside " + std::to_string(i) + "\n");
    testing::make_symlink(targets.back(), logs() / ("prev-" + std::to_string(i) + ".log"));
  }
  diag::start_session(state_);
  EXPECT_EQ(contents(logs() / "prev-1.log"), "cur\n");
#ifdef _WIN32
  // The C++ library for Windows reads no link text: the links and where they lead.
  EXPECT_TRUE(testing::is_symbolic_link((logs() / "prev-2.log").string()));
  EXPECT_EQ(contents(logs() / "prev-2.log"), "outside 1\n");
  EXPECT_TRUE(testing::is_symbolic_link((logs() / "prev-3.log").string()));
  EXPECT_EQ(contents(logs() / "prev-3.log"), "outside 2\n");
#else
  // read_symlink returns the link's stored text, which is the target path each link was created
  // with.
  EXPECT_EQ(fs::read_symlink(logs() / "prev-2.log"), targets[0]);
  EXPECT_EQ(fs::read_symlink(logs() / "prev-3.log"), targets[1]);
#endif

  // Each start shifts every slot by one, so two more starts push the remaining links out. All four
  // names then hold regular logs.
  diag::start_session(state_);
  diag::start_session(state_);
  for (const char* name : {"current.log", "prev-1.log", "prev-2.log", "prev-3.log"}) {
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(logs() / name))) << name;
  }
  for (int i = 1; i <= 3; ++i) {
    EXPECT_EQ(contents(targets[i - 1]), "outside " + std::to_string(i) + "\n");
  }
}

// Runs that end in a child process of their own: the session log path and the file that
// the end marker belongs to are fixed once per process.
class SessionEndTest : public testing::SharedDataHomeTest {
 protected:
  fs::path current() const { return logs_dir() / "current.log"; }
  // Beside the data home, outside the data directory.
  fs::path outside() const {
    // This is three levels up from the logs directory, and all_files scans the directory that
    // contains it.
    return logs_dir().parent_path().parent_path().parent_path() / "outside.log";
  }
  void put_outside(const std::string& text) const {
    // Binary mode keeps line endings unchanged on Windows.
    std::ofstream(outside(), std::ios::binary) << text;
  }

  // The text of every regular file below the scratch directory, links not followed.
  std::string all_files() const {
    std::string text;
    const fs::path scratch = outside().parent_path();
    // is_regular_file follows links, so links are excluded explicitly. The recursive iterator
    // itself does not descend into linked directories by default.
    for (const auto& entry : fs::recursive_directory_iterator(scratch)) {
      if (entry.is_regular_file() && !entry.is_symlink()) text += contents(entry.path());
    }
    return text;
  }
};

// The run logs the marker text twice, alone and between line feeds, and is then killed. Both
// messages are flattened onto their own stamped lines, giving three lines. So the next start still
// sees a killed run.
TEST_F(SessionEndTest, AKilledRunThatLoggedTheMarkerTextEndedAbnormally) {
  const std::string marker(diag::kEndMarker);
  EXPECT_EXIT(
      {
        static diag::DiagState state;
        diag::start_session(state);
        diag::app_log("info", marker);
        diag::app_log("info", "closing\n" + marker + "\n");
        testing::kill_this_process();
      },
      testing::killed_outright(), "");
  ASSERT_EQ(lines(current()).size(), 3u) << contents(current());

  diag::DiagState next;
  diag::start_session(next);
  EXPECT_TRUE(next.previous_session_abnormal);
}

// act runs in the child after its start and before end_session, and changes what stands at
// current.log.
struct Swap {
  const char* name;
  std::function<void(const fs::path& current, const fs::path& outside)> act;
};

class SessionEndSwapTest : public SessionEndTest, public ::testing::WithParamInterface<Swap> {};

// The marker says "this log's run ended normally"; once current.log is no longer the file
// the run began, writing it there would vouch for something else.
TEST_P(SessionEndSwapTest, TheEndMarkerGoesOnlyIntoTheRunsOwnLog) {
  const std::string outside_text = "[UTC 2024-01-01 00:00:00] [info] not a log of ours\n";
  EXPECT_EXIT(
      {
        static diag::DiagState state;
        diag::start_session(state);
        put_outside(outside_text);
        GetParam().act(current(), outside());
        diag::end_session();
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  // This covers every regular file under the scratch directory, including the run's original log
  // wherever it ended up.
  EXPECT_EQ(all_files().find(diag::kEndMarker), std::string::npos) << all_files();
  EXPECT_EQ(contents(outside()), outside_text);
}

INSTANTIATE_TEST_SUITE_P(Swaps, SessionEndSwapTest,
                         ::testing::Values(
                             // A second copy of the program starts and rotates this run's log away.
                             Swap{"AnotherRunRotatedIt",
                                  [](const fs::path&, const fs::path&) {
                                    // A second start in the same process rotates the run's log to
                                    // prev-1 and writes a new current.log.
                                    diag::DiagState other;
                                    diag::start_session(other);
                                  }},
                             Swap{"ALinkTookItsPlace",
                                  [](const fs::path& current, const fs::path& outside) {
                                    // Removing the log first lets the link take its exact name. A
                                    // write through the link would change outside.log.
                                    fs::remove(current);
                                    testing::make_symlink(outside, current);
                                  }},
                             Swap{"ItWasRemoved", [](const fs::path& current,
                                                     const fs::path&) { fs::remove(current); }}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vastmere
