/*
 * Tracks one scan's progress: a set of lock-free counters per root, plus an elapsed-time clock
 * that can be frozen once. to_json reads a snapshot of each root and sums the roots into the
 * totals.
 */
#include "scan/scan_state.h"

namespace vastmere::scan {

// Each RootProgress is built in place because its atomics can be neither copied nor moved.
ScanProgress::ScanProgress(const std::vector<std::string>& roots) {
  for (const std::string& root : roots) roots_.emplace_back(root);
}

void ScanProgress::freeze() {
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start_);
  std::int64_t unset = -1;
  // Only the first call swaps out the -1 sentinel, so a later freeze keeps the first time.
  frozen_ms_.compare_exchange_strong(unset, now.count());
}

std::uint64_t ScanProgress::elapsed_seconds() const {
  std::int64_t ms = frozen_ms_.load();
  // A negative value means the clock is not frozen yet, so the time is measured live.
  if (ms < 0) {
    ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start_).count();
  }
  // Truncates to whole seconds: 1999 ms gives 1.
  return static_cast<std::uint64_t>(ms / 1000);
}

Json ScanProgress::to_json() const {
  std::uint64_t bytes = 0, allocated = 0, directories = 0, files = 0, done = 0;
  Json roots = Json::array();
  for (const RootProgress& root : roots_) {
    // Each counter is loaded once, so a root's entry and the totals agree even while walkers keep
    // adding.
    const std::uint64_t root_bytes = root.bytes_scanned, root_allocated = root.allocated_bytes,
                        root_directories = root.directories_visited,
                        root_files = root.files_visited;
    bytes += root_bytes;
    allocated += root_allocated;
    directories += root_directories;
    files += root_files;
    done += root.done ? 1 : 0;
    roots.push_back(Json{{"allocatedBytes", root_allocated},
                         {"bytesScanned", root_bytes},
                         {"directoriesVisited", root_directories},
                         {"done", root.done.load()},
                         {"filesVisited", root_files},
                         {"path", root.path},
                         {"started", root.started.load()}});
  }
  return Json{{"allocatedBytes", allocated},
              {"bytesScanned", bytes},
              {"directoriesVisited", directories},
              {"elapsedSeconds", elapsed_seconds()},
              {"filesVisited", files},
              {"roots", roots},
              {"rootsDone", done},
              {"rootsTotal", static_cast<std::uint64_t>(roots_.size())}};
}

}  // namespace vastmere::scan
