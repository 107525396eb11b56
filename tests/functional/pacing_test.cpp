// The walk's pacing rule: on a simulated machine, whose stalls come from other work and,
// while it works, from our own worker; and once on this system's own stall figures.
#include "scan/pacing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

namespace vastmere::scan {
namespace {

using namespace std::chrono_literals;
using Clock = PaceGovernor::Clock;

// Stalls accrue from other work all the time and from our worker only while it works, as
// shares of the time that passes; sleeping is time in which our worker does nothing.
struct SimulatedMachine {
  Clock::time_point now{std::chrono::hours(1)};
  double others_cpu = 0;
  double others_io = 0;
  double own_cpu = 0;
  double own_io = 0;
  bool has_figures = true;
  double cpu_us = 0;
  double io_us = 0;
  Clock::duration slept{0};

  void pass(Clock::duration d, bool working) {
    const double us = std::chrono::duration<double, std::micro>(d).count();
    cpu_us += us * std::min(1.0, others_cpu + (working ? own_cpu : 0));
    io_us += us * std::min(1.0, others_io + (working ? own_io : 0));
    now += d;
  }

  PaceGovernor::StallReader reader() {
    return [this]() -> std::optional<platform::StallTotals> {
      if (!has_figures) return std::nullopt;
      return platform::StallTotals{static_cast<std::uint64_t>(cpu_us),
                                   static_cast<std::uint64_t>(io_us)};
    };
  }
  PaceGovernor::Timing timing() {
    return {[this] { return now; },
            [this](Clock::duration d) {
              slept += d;
              pass(d, false);
            }};
  }

  // One worker working 8 ms between pacing points for `duration`: the share of it slept.
  double run(PaceGovernor& governor, Clock::duration duration) {
    const Clock::time_point start = now;
    const Clock::duration slept_before = slept;
    while (now - start < duration) {
      pass(8ms, true);
      governor.pause();
    }
    return std::chrono::duration<double>(slept - slept_before) /
           std::chrono::duration<double>(now - start);
  }

  // Runs until the governor's decision is `pacing`; how long that took, or nothing within
  // `limit`.
  std::optional<Clock::duration> run_until(PaceGovernor& governor, bool pacing,
                                           Clock::duration limit) {
    const Clock::time_point start = now;
    while (now - start < limit) {
      if (governor.pacing() == pacing) return now - start;
      pass(8ms, true);
      governor.pause();
    }
    return std::nullopt;
  }
};

TEST(PaceGovernor, SleepsOnlyWhileOtherWorkStalls) {
  struct Case {
    const char* name;
    double others_cpu, others_io, own_cpu, own_io;
    bool full_speed, has_figures;
    bool pacing;
    double min_slept, max_slept;  // share of the time
  };
  const Case cases[] = {
      {"idle machine", 0, 0, 0, 0, false, true, false, 0, 0},
      // Probes every two seconds cost about 50 ms each.
      {"own workers queue for the processors", 0, 0, 1, 0, false, true, false, 0, 0.03},
      {"own workers wait for a cold disk", 0, 0, 0, 1, false, true, false, 0, 0.03},
      {"a little stall from others beside our own", 0.05, 0.05, 1, 1, false, true, false, 0, 0.03},
      {"other work waits for the disk", 0, 0.5, 0, 0, false, true, true, 0.45, 0.55},
      {"other work queues for the processors beside ours", 0.3, 0, 0.7, 0, false, true, true, 0.45,
       0.55},
      {"full speed while other work waits", 0.5, 0.8, 1, 1, true, true, false, 0, 0},
      {"no figures: the specified pacer", 0, 0, 0, 0, false, false, true, 0.45, 0.55},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimulatedMachine machine{.others_cpu = c.others_cpu,
                             .others_io = c.others_io,
                             .own_cpu = c.own_cpu,
                             .own_io = c.own_io,
                             .has_figures = c.has_figures};
    std::atomic<bool> full_speed = c.full_speed;
    PaceGovernor governor(full_speed, machine.reader(), machine.timing());
    machine.run(governor, 3s);  // long enough for a decision
    const double slept = machine.run(governor, 20s);
    EXPECT_EQ(governor.pacing() && !c.full_speed, c.pacing);
    EXPECT_GE(slept, c.min_slept);
    EXPECT_LE(slept, c.max_slept);
  }
}

TEST(PaceGovernor, FollowsOtherWorkAsItComesAndGoes) {
  // Our own workers stall all along, so only the probes can tell the others apart.
  SimulatedMachine machine{.own_cpu = 1, .own_io = 0.5};
  std::atomic<bool> full_speed = false;
  PaceGovernor governor(full_speed, machine.reader(), machine.timing());
  EXPECT_FALSE(machine.run_until(governor, true, 10s)) << "paced for its own stalls";

  machine.others_io = 0.4;
  const auto started = machine.run_until(governor, true, 10s);
  ASSERT_TRUE(started) << "never paced for the others";
  EXPECT_LE(*started, 2500ms);

  machine.others_io = 0;
  const auto ended = machine.run_until(governor, false, 10s);
  ASSERT_TRUE(ended) << "kept pacing after the others were done";
  EXPECT_LE(*ended, 1500ms);

  // Switched on in the middle of a walk, full speed ends the sleeps at once.
  machine.others_io = 0.4;
  ASSERT_TRUE(machine.run_until(governor, true, 10s));
  full_speed = true;
  EXPECT_EQ(machine.run(governor, 5s), 0);
}

TEST(PaceGovernor, LetsAWalkOfUnderASecondRunWithoutAProbe) {
  // Its own workers' stalls are all the figures show; a probe would cost it 5 %.
  SimulatedMachine machine{.own_cpu = 1};
  std::atomic<bool> full_speed = false;
  PaceGovernor governor(full_speed, machine.reader(), machine.timing());
  EXPECT_EQ(machine.run(governor, 950ms), 0);
}

TEST(PaceGovernor, KeepsItsDecisionWhileTheFiguresFailForAMoment) {
  // A read can fail for a moment (no descriptor left while the walk holds many).
  SimulatedMachine machine;
  std::atomic<bool> full_speed = false;
  PaceGovernor governor(full_speed, machine.reader(), machine.timing());
  EXPECT_EQ(machine.run(governor, 2s), 0);
  machine.has_figures = false;
  EXPECT_EQ(machine.run(governor, 1s), 0) << "an idle machine is still idle";
  machine.has_figures = true;
  EXPECT_EQ(machine.run(governor, 5s), 0);

  machine.others_io = 0.5;
  ASSERT_TRUE(machine.run_until(governor, true, 10s));
  machine.has_figures = false;
  EXPECT_GE(machine.run(governor, 3s), 0.45) << "others still wait";
  machine.has_figures = true;
  machine.others_io = 0;
  EXPECT_TRUE(machine.run_until(governor, false, 10s)) << "the figures came back";
}

// On this system's own figures: threads of other work that outnumber the processors
// queue for them, which the governor must see while its worker stands still.
TEST(PaceGovernorOnThisSystem, PacesWhileOtherThreadsQueueForTheProcessors) {
  const auto before = platform::read_stall_totals();
  if (!before) GTEST_SKIP() << "this system offers no pressure-stall figures";
  std::atomic<bool> quit = false;
  std::vector<std::thread> hogs;
  const unsigned count = std::max(2u, std::thread::hardware_concurrency()) * 2 + 1;
  for (unsigned i = 0; i < count; ++i) {
    hogs.emplace_back([&quit] {
      volatile std::uint64_t x = 0;
      while (!quit.load(std::memory_order_relaxed)) x = x + 1;
    });
  }
  std::atomic<bool> full_speed = false;
  PaceGovernor governor(full_speed);
  bool paced = false;
  for (auto deadline = Clock::now() + 20s; !paced && Clock::now() < deadline;) {
    std::this_thread::sleep_for(2ms);
    governor.pause();
    paced = governor.pacing();
  }
  const auto after = platform::read_stall_totals();
  quit = true;
  for (std::thread& hog : hogs) hog.join();
  EXPECT_TRUE(paced);
  ASSERT_TRUE(after) << "the figures went away: the governor fell back instead of measuring";
  EXPECT_GT(after->cpu_us, before->cpu_us);
}

}  // namespace
}  // namespace vastmere::scan
