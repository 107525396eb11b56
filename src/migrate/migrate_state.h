// One migration or undo at a time: a stop request and, under its own lock, the busy flag.
#pragma once

#include <atomic>
#include <mutex>

namespace vastmere::migrate {

struct MigrateState {
  std::atomic<bool> stop{false};
  std::mutex mutex;
  bool busy = false;  // guarded by mutex
};

}  // namespace vastmere::migrate
