// The scanner's shared flags, queue, counters and result tables; filled in as the
// scanner is built.
#pragma once

#include <atomic>

namespace vastmere::scan {

struct ScanState {
  std::atomic<bool> stop{false};
};

}  // namespace vastmere::scan
