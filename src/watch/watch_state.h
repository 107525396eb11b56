// The active live watches, one per watched root, under one lock. watch_start and
// watch_stop change the list; each watch's worker keeps its own reference to the watch's
// queue and ends by itself once asked to stop, so the lock is never held while a worker
// starts, measures or emits.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "watch/change_queue.h"

namespace vastmere::watch {

struct WatchEntry {
  std::string root;  // normalised, compared byte for byte
  // Shared with the worker; its stop request ends the worker within moments.
  std::shared_ptr<ChangeQueue> queue;
};

// How many workers are still running; shared with them, since they outlive their entries.
class WorkerCount {
 public:
  void enter();
  void leave();
  std::size_t running();
  void wait_until_none();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t running_ = 0;  // guarded by mutex_
};

struct WatchState {
  WatchState() = default;
  // Stops every watch and waits for the workers, which emit through a host that may be
  // about to go away too.
  ~WatchState();
  WatchState(const WatchState&) = delete;
  WatchState& operator=(const WatchState&) = delete;

  std::mutex mutex;
  std::vector<WatchEntry> watches;  // guarded by mutex
  // How many times watch_stop ran; guarded by mutex. A watch_start that registers for a
  // while sees from it whether it was stopped meanwhile.
  std::uint64_t stops = 0;

  const std::shared_ptr<WorkerCount> workers = std::make_shared<WorkerCount>();
};

}  // namespace vastmere::watch
