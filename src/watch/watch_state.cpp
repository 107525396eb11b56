/*
 * Counts running workers under a mutex and lets one caller block until the count is zero. The
 * state's destructor empties the watch list under its lock, asks each taken queue to stop outside
 * it, and then waits for every worker to leave.
 */
#include "watch/watch_state.h"

namespace vastmere::watch {

void WorkerCount::enter() {
  std::lock_guard lock(mutex_);
  ++running_;
}

void WorkerCount::leave() {
  {
    std::lock_guard lock(mutex_);
    --running_;
  }
  changed_.notify_all();
}

std::size_t WorkerCount::running() {
  std::lock_guard lock(mutex_);
  return running_;
}

void WorkerCount::wait_until_none() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return running_ == 0; });
}

WatchState::~WatchState() {
  std::vector<WatchEntry> taken;
  {
    std::lock_guard lock(mutex);
    taken.swap(watches);
  }
  for (WatchEntry& entry : taken) entry.queue->request_stop();
  workers->wait_until_none();
}

}  // namespace vastmere::watch
