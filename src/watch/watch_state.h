// The list of active live watches, under one lock.
#pragma once

#include <mutex>

namespace vastmere::watch {

struct WatchState {
  std::mutex mutex;
};

}  // namespace vastmere::watch
