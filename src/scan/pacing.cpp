#include "scan/pacing.h"

#include <algorithm>
#include <limits>
#include <thread>

namespace vastmere::scan {
namespace {

using Clock = PaceGovernor::Clock;

// The larger of the processor and disk shares of `window` that some task spent waiting.
double busiest_share(const platform::StallTotals& from, const platform::StallTotals& to,
                     Clock::duration window) {
  const auto window_us = std::chrono::duration_cast<std::chrono::microseconds>(window).count();
  if (window_us <= 0) return 0;
  // The totals only grow; a smaller second reading is taken as no stall.
  const auto grown = [](std::uint64_t a, std::uint64_t b) { return b > a ? b - a : 0; };
  const std::uint64_t stalled =
      std::max(grown(from.cpu_us, to.cpu_us), grown(from.io_us, to.io_us));
  return static_cast<double>(stalled) / static_cast<double>(window_us);
}

Clock::time_point time_at(Clock::rep count) { return Clock::time_point(Clock::duration(count)); }

}  // namespace

PaceGovernor::Timing PaceGovernor::real_time() {
  return {[] { return Clock::now(); }, [](Clock::duration d) { std::this_thread::sleep_for(d); }};
}

PaceGovernor::PaceGovernor(const std::atomic<bool>& full_speed, StallReader read, Timing timing)
    : full_speed_(full_speed), read_(std::move(read)), timing_(std::move(timing)) {
  std::lock_guard lock(check_mutex_);
  last_ = read_();
  last_at_ = started_ = timing_.now();
  if (last_) {
    set_next_check(last_at_ + kCheckEvery);
  } else {
    fall_back();
  }
}

void PaceGovernor::pause() {
  if (full_speed_.load(std::memory_order_relaxed)) return;
  const Clock::time_point now = timing_.now();
  const Clock::time_point probe_end = time_at(probe_until_.load(std::memory_order_acquire));
  if (now < probe_end) {
    timing_.sleep(probe_end - now);
    return;
  }
  if (now >= time_at(next_check_.load(std::memory_order_relaxed))) {
    std::unique_lock lock(check_mutex_, std::try_to_lock);
    // Another worker may have checked between the test and the lock.
    if (lock.owns_lock() && now >= time_at(next_check_.load(std::memory_order_relaxed))) {
      check(now);
    }
  }
  if (pacing_.load(std::memory_order_relaxed)) timing_.sleep(kPaceSleep);
}

void PaceGovernor::check(Clock::time_point now) {
  const auto reading = read_();
  if (!reading) {
    // A read that fails now and then (no descriptor left, say) keeps the last decision.
    set_next_check(now + kCheckEvery);
    return;
  }
  const double share = busiest_share(*last_, *reading, now - last_at_);
  last_ = reading;
  last_at_ = now;
  set_next_check(now + kCheckEvery);
  if (share < kBusyShare) {
    // Nothing waits, our own workers included: no one to make room for.
    pacing_.store(false, std::memory_order_relaxed);
    return;
  }
  // Something waits, perhaps only our own workers: look again while they stand still, but
  // not so often that the looking slows the walk down. A walk that is over within a second
  // would lose more to a probe than it could give back.
  if (now - started_ < kFirstProbeAfter) return;
  const auto gap =
      pacing_.load(std::memory_order_relaxed) ? kProbeEveryWhilePacing : kProbeEveryWhileFree;
  if (!last_probe_at_ || now - *last_probe_at_ >= gap) probe(now);
}

void PaceGovernor::probe(Clock::time_point now) {
  const Clock::time_point end = now + kProbeSettle + kProbeWindow;
  probe_until_.store(end.time_since_epoch().count(), std::memory_order_release);
  // The other workers reach their next pacing point within about 8 ms, and what they
  // were waiting for when the probe began is over by the end of the settling time.
  timing_.sleep(kProbeSettle);
  const auto from = read_();
  const Clock::time_point from_at = timing_.now();
  if (end > from_at) timing_.sleep(end - from_at);
  const auto to = read_();
  const Clock::time_point to_at = timing_.now();
  if (!from || !to) {
    set_next_check(to_at + kCheckEvery);
    return;
  }
  pacing_.store(busiest_share(*from, *to, to_at - from_at) >= kBusyShare,
                std::memory_order_relaxed);
  last_ = to;
  last_at_ = to_at;
  last_probe_at_ = to_at;
  set_next_check(to_at + kCheckEvery);
}

void PaceGovernor::fall_back() {
  // A system without figures cannot say the machine is idle: pace as specified, for good.
  pacing_.store(true, std::memory_order_relaxed);
  next_check_.store(std::numeric_limits<Clock::rep>::max(), std::memory_order_relaxed);
}

void PaceGovernor::set_next_check(Clock::time_point at) {
  next_check_.store(at.time_since_epoch().count(), std::memory_order_relaxed);
}

}  // namespace vastmere::scan
