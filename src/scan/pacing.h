// When a walk leaves the machine to others. The walker's workers call `pause` at each of
// their pacing points (after 32 steps or 8 ms of work); it sleeps 8 ms there only while
// other work on the machine is held up, so that an idle machine is scanned at full speed
// and a busy one is not starved.
//
// The rule. Every 250 ms one worker reads the system's stall totals (how long some task
// waited for a processor, or for the disk) and takes the share of the time since the
// last reading. Below 10 % for both, nothing waits: the walk runs free. At 10 % or more,
// the waiting may be our own workers' (more workers than processors, a cold disk), so
// the reading alone cannot say whose it is. The worker then holds a probe: every worker
// stands still for 50 ms, and the share measured in its last 40 ms is the others' alone.
// At 10 % or more the walk paces until a later reading says otherwise; below, it runs
// free. The first probe comes one second into the walk, later ones at most every second
// while pacing and every two seconds while free, so that our own stalls cost at most a
// few percent of the walk and never keep it pacing.
//
// Where the system has no stall figures, the walk paces always (the specified pacer). A
// full-speed walk never sleeps; the flag is read at every pacing point, so it takes
// effect in a running walk.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>

#include "platform/pressure.h"

namespace vastmere::scan {

class PaceGovernor {
 public:
  using Clock = std::chrono::steady_clock;
  using StallReader = std::function<std::optional<platform::StallTotals>()>;
  // Time as the governor sees it; its own tests replace it with a simulated machine.
  struct Timing {
    std::function<Clock::time_point()> now;
    std::function<void(Clock::duration)> sleep;
  };
  static Timing real_time();

  static constexpr auto kPaceSleep = std::chrono::milliseconds(8);
  static constexpr auto kCheckEvery = std::chrono::milliseconds(250);
  static constexpr auto kProbeSettle = std::chrono::milliseconds(10);
  static constexpr auto kProbeWindow = std::chrono::milliseconds(40);
  static constexpr auto kFirstProbeAfter = std::chrono::seconds(1);
  static constexpr auto kProbeEveryWhilePacing = std::chrono::seconds(1);
  static constexpr auto kProbeEveryWhileFree = std::chrono::seconds(2);
  static constexpr double kBusyShare = 0.10;

  // `full_speed` must outlive the governor.
  explicit PaceGovernor(const std::atomic<bool>& full_speed,
                        StallReader read = platform::read_stall_totals,
                        Timing timing = real_time());

  // One worker's pacing point: returns at once, or after 8 ms while the walk paces, or
  // when the probe that holds every worker still is over.
  void pause();

  // Whether the walk paces now (full speed aside).
  bool pacing() const { return pacing_.load(std::memory_order_relaxed); }

 private:
  void check(Clock::time_point now);
  void probe(Clock::time_point now);
  void fall_back();
  void set_next_check(Clock::time_point at);

  const std::atomic<bool>& full_speed_;
  const StallReader read_;
  const Timing timing_;
  Clock::time_point started_;

  std::atomic<bool> pacing_{false};
  std::atomic<Clock::rep> next_check_{0};   // time_since_epoch().count()
  std::atomic<Clock::rep> probe_until_{0};  // workers stand still until then

  std::mutex check_mutex_;                          // whoever holds it reads the figures
  std::optional<platform::StallTotals> last_;       // guarded by check_mutex_
  Clock::time_point last_at_;                       // guarded by check_mutex_
  std::optional<Clock::time_point> last_probe_at_;  // guarded by check_mutex_
};

}  // namespace vastmere::scan
