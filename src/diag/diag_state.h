// Whether the previous session ended without its end marker.
#pragma once

#include <atomic>

namespace vastmere::diag {

struct DiagState {
  std::atomic<bool> previous_session_abnormal{false};
};

}  // namespace vastmere::diag
