// The parallel directory walker: measures directory trees, streams ScanEntry records to a
// sink in batches, and fills the result tables of ScanState. Runs its own worker threads
// at background priority; `walk` returns when every worker has ended.
//
// Records a walk produces, in the order a directory lives through them:
//   directory progress* (while listed) → large file* → directory result (when its whole
//   subtree is finished or it is reused)
// and, after all passes of a walk that was not stopped, the summarized records of the
// largest subtrees that were measured without detail. In a walk that uses the baseline, a
// directory listed anew always has a progress record before anything below it: the page
// learns which directories it must draw afresh. Directories more than `depth` levels
// below a root get no record, but still count to the byte: the directory at the last
// level carries them all in its result, which is then marked summarized.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/path_style.h"
#include "scan/scan_entry.h"
#include "scan/scan_state.h"

namespace vastmere::scan {

// Budgets and thresholds; tests shrink them instead of building huge trees.
struct WalkLimits {
  std::uint64_t walk_records = 199'744;  // reservations during the walk stay below this
  std::uint64_t walk_bytes = 32'505'856;
  std::uint64_t final_records = 200'000;  // for the final summarized records
  std::uint64_t final_bytes = 33'554'432;
  unsigned depth = 48;  // levels below a root that get records
  std::uint64_t large_file = 10'485'760;
  unsigned large_files_per_listing = 200;
  std::uint64_t summarized_min = 104'857'600;
  std::size_t top_capacity = 128;
};

struct WalkPolicy {
  bool paced = true;       // sleep while other work needs the machine (scan/pacing.h)
  bool background = true;  // lower the workers' CPU and I/O priority
  unsigned workers = 0;    // 0: the processor count, raised to 4, limited to 8
  // Whose reserved directory names are skipped; the native style by default.
  const platform::PathStyle* names = nullptr;
};

struct WalkRequest {
  std::vector<std::string> roots;  // normalised, existing directories
  bool use_baseline = false;
  bool one_root_per_pass = false;
  std::uint64_t used_count = 0;  // detail budget already in use
  std::uint64_t used_bytes = 0;
  // One per root, in root order, or empty (refresh).
  std::vector<RootProgress*> root_progress;
};

struct WalkResult {
  // Every directory finished, and those below a reused one, as they were recorded.
  BaselineTable new_baseline;
  std::uint64_t reused = 0;
  bool completed = false;
  bool aggregated = false;
};

WalkResult walk(ScanState& state, const WalkRequest& request, const RecordSink& sink,
                const WalkPolicy& policy = {}, const WalkLimits& limits = {});

}  // namespace vastmere::scan
