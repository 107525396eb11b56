// One migration or undo at a time: a stop request and, under its own lock, the busy flag.
#pragma once

#include <atomic>
#include <mutex>

namespace vastmere::migrate {

struct MigrateState {
  std::atomic<bool> stop{false};
  std::mutex mutex;
  bool busy = false;  // guarded by mutex

  // Marks a migration or undo as running; false when one already is.
  bool try_begin() {
    std::lock_guard lock(mutex);
    if (busy) return false;
    busy = true;
    return true;
  }
  void end() {
    std::lock_guard lock(mutex);
    busy = false;
  }
};

}  // namespace vastmere::migrate
