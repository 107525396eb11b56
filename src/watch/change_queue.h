// The road from a watcher's notification thread to the watch's worker: an unbounded queue
// of change messages with many producers and one consumer. It also carries the watch's stop
// request, which wakes a waiting worker at once.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vastmere::watch {

struct ChangeMessage {
  std::string path;
  bool removed = false;  // gone now (deleted or moved away); else it exists now
  friend bool operator==(const ChangeMessage&, const ChangeMessage&) = default;
};

class ChangeQueue {
 public:
  using Clock = std::chrono::steady_clock;

  // Appends the messages of one notification together, so that the worker never sees half
  // of a rename. Dropped once a stop was requested.
  void push(std::vector<ChangeMessage> messages);
  // The next message; nothing when the deadline passed or a stop was requested first.
  std::optional<ChangeMessage> pop_until(Clock::time_point deadline);
  // The next message if one is queued already.
  std::optional<ChangeMessage> try_pop();

  void request_stop();
  bool stop_requested() const { return stop_.load(); }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<ChangeMessage> messages_;  // guarded by mutex_
  std::atomic<bool> stop_{false};
};

}  // namespace vastmere::watch
