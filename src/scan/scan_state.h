// The scanner's shared state: the stop flag, the control block shared by scans and
// refreshes, the result tables read by the AI channel and refreshes, and the progress
// counters of the running scan. One instance per process; every member group has its
// own lock. Where two table locks nest, dir_sizes comes before big_files.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/json.h"
#include "platform/file_system.h"
#include "scan/baseline_table.h"
#include "scan/directory_index.h"

namespace vastmere::scan {

using Clock = std::chrono::steady_clock;

// Counters of one root, updated by walker threads without locks.
struct RootProgress {
  explicit RootProgress(std::string root_path) : path(std::move(root_path)) {}
  const std::string path;
  std::atomic<std::uint64_t> bytes_scanned{0};
  std::atomic<std::uint64_t> allocated_bytes{0};
  std::atomic<std::uint64_t> directories_visited{0};
  std::atomic<std::uint64_t> files_visited{0};
  std::atomic<bool> started{false};
  std::atomic<bool> done{false};
};

// Progress of one scan, shared by the scan thread, the progress thread and readers.
class ScanProgress {
 public:
  explicit ScanProgress(const std::vector<std::string>& roots);

  std::deque<RootProgress>& roots() { return roots_; }
  // Freezes the elapsed time at its current value; later calls change nothing.
  void freeze();
  std::uint64_t elapsed_seconds() const;
  // Members in ascending key order.
  Json to_json() const;

 private:
  std::deque<RootProgress> roots_;  // constant size after construction
  const Clock::time_point start_ = Clock::now();
  std::atomic<std::int64_t> frozen_ms_{-1};
};

struct DirTotals {
  std::uint64_t size = 0;
  std::uint64_t al = 0;
};

struct BigFile {
  std::string name;  // letter case as found
  std::uint64_t size = 0;
  std::uint64_t al = 0;
};

struct RefreshRequest {
  std::string path;
  bool force = false;
};

struct ScanControl {
  std::deque<RefreshRequest> refresh_queue;  // at most 16
  std::uint64_t scan_counter = 0;            // the id of the current or last scan
  std::optional<std::string> status;         // "running", "completed", "stopped"
  std::shared_ptr<ScanProgress> progress;    // of the current or last scan
  bool scanning = false;                     // a full scan runs
  bool refreshing = false;                   // the refresh worker runs
};

struct LastScan {
  std::vector<std::string> roots;  // normalised, then keyed (lower case on windows)
  Clock::time_point time;
  bool fresh = false;       // no directory was reused
  bool aggregated = false;  // a detail budget ran out
};

struct FileIdentityHash {
  std::size_t operator()(const platform::FileIdentity& id) const {
    return std::hash<std::uint64_t>()(id.index * 0x9E3779B97F4A7C15ull ^ id.volume);
  }
};

struct ScanState {
  // Set by scan_stop; cleared when a scan or the refresh worker starts.
  std::atomic<bool> stop{false};
  // The user's choice that walks never sleep, even while other work needs the machine;
  // read by running walks too.
  std::atomic<bool> full_speed{false};

  std::mutex control_mutex;
  ScanControl control;  // guarded by control_mutex

  std::mutex last_scan_mutex;
  std::optional<LastScan> last_scan;  // guarded by last_scan_mutex

  // Final totals of every directory a walk finished, by directory key. About 80 bytes per
  // directory plus its path text.
  std::mutex dir_sizes_mutex;
  std::unordered_map<std::string, DirTotals> dir_sizes;  // guarded by dir_sizes_mutex
  // Bumped by every writer of dir_sizes, so that readers know when dir_index is stale.
  std::uint64_t dir_sizes_generation = 0;  // guarded by dir_sizes_mutex
  // dir_sizes' keys in order, rebuilt on demand by whoever reads by range.
  DirectoryIndex dir_index;  // guarded by dir_sizes_mutex

  // Files reported individually, at most 200 per directory, by directory key.
  std::mutex big_files_mutex;
  std::unordered_map<std::string, std::vector<BigFile>> big_files;  // guarded by big_files_mutex

  // The reuse baseline, replaced as a whole so that a walk can read its snapshot without
  // holding the lock.
  std::mutex baseline_mutex;
  std::shared_ptr<const BaselineTable> baseline =
      std::make_shared<const BaselineTable>();  // guarded by baseline_mutex

  // Multi-link files already counted, each with the key of the directory that counted it,
  // so that a forced refresh can forget what it measures again: emptied when a scan
  // starts, kept by refreshes. A directory's key is shared by all its files.
  std::mutex file_identities_mutex;
  std::unordered_map<platform::FileIdentity, std::shared_ptr<const std::string>, FileIdentityHash>
      file_identities;  // guarded by file_identities_mutex
};

}  // namespace vastmere::scan
