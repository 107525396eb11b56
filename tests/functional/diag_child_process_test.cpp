// How a run ends, seen in its session log: each case starts a child run of the test
// program the way the application starts (crash hook first, then the session), ends it by
// a crash, a kill or a normal exit, and the parent reads what the child left behind.
// Exceptions are thrown on threads of their own, as the test framework catches those of
// the thread that runs the test.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <functional>
#include <latch>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "diag/crash_hook.h"
#include "diag/diag_report.h"
#include "diag/session_log.h"
#include "platform/crash_hook.h"
#include "support/log_pattern.h"
#include "support/shared_data_home.h"

namespace vastmere {
namespace {

// The sanitizer build turns on AddressSanitizer and UBSan together; the first shows.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

constexpr std::string_view kBacktraceMark = " | backtrace: ";

// The application's own start-up order, in the child.
void start_run() {
  diag::install_crash_hook();
  static diag::DiagState state;
  diag::start_session(state);
}

// The frames of a panic line, split at " | " after the backtrace mark.
std::vector<std::string> frames_of(const std::string& line) {
  std::vector<std::string> frames;
  const std::size_t mark = line.find(kBacktraceMark);
  if (mark == std::string::npos) return frames;
  std::string_view rest = std::string_view(line).substr(mark + kBacktraceMark.size());
  for (std::size_t bar; (bar = rest.find(" | ")) != std::string_view::npos;) {
    frames.emplace_back(rest.substr(0, bar));
    rest.remove_prefix(bar + 3);
  }
  if (!rest.empty()) frames.emplace_back(rest);
  return frames;
}

class ChildRunTest : public testing::SharedDataHomeTest {
 protected:
  std::filesystem::path current() const { return logs_dir() / "current.log"; }

  // The child's log must hold its session line, then exactly one panic line whose text
  // matches `text` (a pattern, '#' for digits), with a short backtrace, and no end marker.
  void expect_one_panic(const std::string& text) {
    const std::vector<std::string> lines = this->lines(current());
    ASSERT_EQ(lines.size(), 2u) << contents(current());
    EXPECT_NE(lines[0].find("] [session] 启动 v"), std::string::npos) << lines[0];
    const std::string& line = lines[1];
    EXPECT_NE(testing::match_prefix(line, std::string(testing::kStamp) + "[panic] " + text +
                                              std::string(kBacktraceMark)),
              std::string::npos)
        << line;
    EXPECT_EQ(diag::count_panics(contents(current())), 1u);
    const std::vector<std::string> frames = frames_of(line);
    EXPECT_GE(frames.size(), 1u) << line;
    EXPECT_LE(frames.size(), 12u) << line;
    for (const std::string& frame : frames) EXPECT_FALSE(frame.empty()) << line;
  }

  // What the child writes to standard error, as a death test's regular expression.
  static std::string stderr_regex(const std::string& text) {
    return testing::pattern_regex("] [panic] " + text + std::string(kBacktraceMark));
  }
};

[[noreturn]] void throw_on_worker() {
  start_run();
  std::thread([] { throw std::runtime_error("worker broke\r\nbadly"); }).join();
  std::_Exit(0);
}

TEST_F(ChildRunTest, AnExceptionOnAWorkerThreadWritesOnePanicLine) {
  const std::string text = "panicked: worker broke  badly";
  EXPECT_EXIT(throw_on_worker(), ::testing::KilledBySignal(SIGABRT), stderr_regex(text));
  expect_one_panic(text);

  // The next run finds the crash: no end marker, and the panic in the previous log.
  diag::DiagState next;
  diag::start_session(next);
  EXPECT_TRUE(next.previous_session_abnormal);
  const Json report = diag::diag_report(next);
  EXPECT_EQ(report["panics"], 1u);
  EXPECT_TRUE(report["lastAbnormal"].get<bool>());
}

[[noreturn]] void throw_on_four_workers_at_once() {
  start_run();
  std::latch ready(4);
  std::vector<std::thread> workers;
  for (int i = 0; i < 4; ++i) {
    workers.emplace_back([&ready] {
      ready.arrive_and_wait();
      throw std::runtime_error("one of four");
    });
  }
  for (std::thread& worker : workers) worker.join();
  std::_Exit(0);
}

TEST_F(ChildRunTest, CrashesOnSeveralThreadsAtOnceWriteOneLine) {
  EXPECT_EXIT(throw_on_four_workers_at_once(), ::testing::KilledBySignal(SIGABRT),
              stderr_regex("panicked: one of four"));
  expect_one_panic("panicked: one of four");
}

// Simultaneous crashes rarely overlap long enough to show a second line, so the turn
// taking is also checked directly.
TEST_F(ChildRunTest, OnlyTheFirstCrashingThreadReports) {
  EXPECT_EXIT(
      {
        using platform::CrashTurn;
        const bool first = platform::claim_crash_report() == CrashTurn::kFirst;
        const bool again = platform::claim_crash_report() == CrashTurn::kSameThread;
        bool other = false;
        std::thread([&other] {
          other = platform::claim_crash_report() == CrashTurn::kOtherThread;
        }).join();
        std::_Exit(first && again && other ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

struct Crash {
  const char* name;
  int signal;
  std::function<void()> act;        // runs after the child's start-up
  std::string text;                 // the panic text, '#' for digits
  bool sanitizer_stops_it = false;  // the sanitizers' checks catch it before it happens
};

volatile std::uintptr_t null_address = 0;
volatile bool never = false;

int overflow_stack(volatile char* previous) {
  volatile char frame[4096];
  frame[0] = previous == nullptr ? 0 : static_cast<char>(previous[0] + 1);
  if (never) return frame[0];
  return overflow_stack(frame) + frame[1];  // not a tail call
}

void panic_here() { diag::panic("invariant broken\nhere"); }

std::vector<Crash> crashes() {
  return {
      {"StdTerminate", SIGABRT, [] { std::terminate(); },
       "panicked: std::terminate called without an active exception"},
      {"NonStandardException", SIGABRT, [] { std::thread([] { throw 42; }).join(); },
       "panicked: uncaught exception of a type not derived from std::exception"},
      {"PanicWithItsLocation", SIGABRT, panic_here,
       "panicked at tests/functional/diag_child_process_test.cpp:#:#: invariant broken here"},
      {"RaisedSigabrt", SIGABRT, [] { std::raise(SIGABRT); }, "panicked: SIGABRT"},
      {"RaisedSigsegv", SIGSEGV, [] { std::raise(SIGSEGV); }, "panicked: SIGSEGV"},
      {"RaisedSigbus", SIGBUS, [] { std::raise(SIGBUS); }, "panicked: SIGBUS"},
      {"RaisedSigfpe", SIGFPE, [] { std::raise(SIGFPE); }, "panicked: SIGFPE"},
      {"RaisedSigill", SIGILL, [] { std::raise(SIGILL); }, "panicked: SIGILL"},
      {"NullWrite", SIGSEGV, [] { *reinterpret_cast<volatile int*>(null_address) = 1; },
       "panicked: SIGSEGV", true},
      // Only reportable because the handler runs on its own stack.
      {"StackOverflowOnTheMainThread", SIGSEGV, [] { overflow_stack(nullptr); },
       "panicked: SIGSEGV"},
  };
}

class CrashTest : public ChildRunTest, public ::testing::WithParamInterface<Crash> {};

TEST_P(CrashTest, WritesOnePanicLineAndEndsTheProcess) {
  const Crash& crash = GetParam();
  if (kSanitized && crash.sanitizer_stops_it) {
    GTEST_SKIP() << "the sanitizer build checks every pointer before use, so the null write "
                    "ends in the sanitizer's own report and never raises SIGSEGV";
  }
  EXPECT_EXIT(
      {
        start_run();
        crash.act();
        std::_Exit(0);
      },
      ::testing::KilledBySignal(crash.signal), stderr_regex(crash.text));
  expect_one_panic(crash.text);
}

INSTANTIATE_TEST_SUITE_P(Causes, CrashTest, ::testing::ValuesIn(crashes()),
                         [](const auto& info) { return std::string(info.param.name); });

// Before the session starts there is no session log: the report goes to standard error.
TEST_F(ChildRunTest, ACrashBeforeTheSessionStartsOnlyReachesStandardError) {
  EXPECT_EXIT(
      {
        diag::install_crash_hook();
        std::thread([] { throw std::runtime_error("too early"); }).join();
      },
      ::testing::KilledBySignal(SIGABRT), stderr_regex("panicked: too early"));
  EXPECT_FALSE(std::filesystem::exists(logs_dir()));
}

TEST_F(ChildRunTest, ANormalExitEndsTheLogWithTheMarker) {
  EXPECT_EXIT(
      {
        start_run();
        diag::app_log("info", "working");
        diag::end_session();
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  const std::vector<std::string> lines = this->lines(current());
  ASSERT_EQ(lines.size(), 3u) << contents(current());
  EXPECT_EQ(lines[2], diag::kEndMarker);

  diag::DiagState next;
  next.previous_session_abnormal = true;
  diag::start_session(next);
  EXPECT_FALSE(next.previous_session_abnormal);
}

TEST_F(ChildRunTest, AStartAfterAKilledRunReportsAnAbnormalEnd) {
  EXPECT_EXIT(
      {
        start_run();
        diag::app_log("info", "working");
        std::raise(SIGKILL);
      },
      ::testing::KilledBySignal(SIGKILL), "");
  ASSERT_EQ(this->lines(current()).size(), 2u) << contents(current());

  diag::DiagState next;
  diag::start_session(next);
  EXPECT_TRUE(next.previous_session_abnormal);
  const Json report = diag::diag_report(next);
  EXPECT_TRUE(report["lastAbnormal"].get<bool>());
  EXPECT_EQ(report["panics"], 0u);
  EXPECT_NE(report["prevTail"].get<std::string>().find("] [info] working\n"), std::string::npos);
}

}  // namespace
}  // namespace vastmere
