// What the AI channel reads from the scanner and asks of it, as the channel sees it: the
// scan's state, the directory totals and large files the walks recorded (by directory key),
// and the start of a scan. The application implements it over the scanner's own state,
// so that the channel depends on the kernel alone.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "platform/expected.h"

namespace vastmere::aichannel {

using SteadyClock = std::chrono::steady_clock;

struct LastScanFacts {
  std::vector<std::string> roots;  // keys, as the channel's path normalisation gives them
  SteadyClock::time_point time;    // when the record was made
  bool fresh = false;              // no directory was reused
  bool aggregated = false;         // a detail budget ran out
};

// The scan's control block and last completed scan, read together.
struct ScanFacts {
  bool scanning = false;  // a full scan or a directory refresh runs
  std::uint64_t scan_id = 0;
  std::optional<std::string> scan_state;  // "running", "completed", "stopped"
  Json progress;                          // the scan-progress record; null before the first scan
  std::optional<LastScanFacts> last_scan;
};

struct Totals {
  std::uint64_t size = 0;
  std::uint64_t al = 0;
};

struct RecordedFile {
  std::string_view name;  // letter case as found
  std::uint64_t size = 0;
  std::uint64_t al = 0;
};

// The recorded tables, readable while the source holds their locks (see read_tables).
// Directory keys are those of the native path style; children are found by range, so a
// lookup costs in proportion to what it returns.
class DirectoryTables {
 public:
  virtual ~DirectoryTables() = default;

  virtual std::optional<Totals> totals(std::string_view key) const = 0;
  // Every recorded directory directly below `key`, in key order.
  virtual void for_each_child(std::string_view key,
                              const std::function<void(std::string_view, Totals)>& visit) const = 0;
  // Every recorded directory whose key begins with `prefix` and is longer, in key order.
  virtual void for_each_below(std::string_view prefix,
                              const std::function<void(std::string_view, Totals)>& visit) const = 0;
  // The large files recorded for exactly this directory, in recording order.
  virtual std::vector<RecordedFile> files(std::string_view key) const = 0;
  // Every directory with recorded large files, in no particular order.
  virtual void for_each_file_list(
      const std::function<void(std::string_view, const std::vector<RecordedFile>&)>& visit)
      const = 0;
};

class ScanSource {
 public:
  virtual ~ScanSource() = default;

  virtual ScanFacts facts() = 0;
  // Whether every key is a recorded directory.
  virtual bool all_recorded(const std::vector<std::string>& keys) = 0;
  // Runs `read` with both tables locked, so that what it reads is consistent.
  virtual void read_tables(const std::function<void(const DirectoryTables&)>& read) = 0;
  // Starts a scan marked as the AI channel's; the new scan's id or the refusal's text.
  virtual Expected<std::uint64_t> start_scan(const std::vector<std::string>& roots, bool full) = 0;
};

}  // namespace vastmere::aichannel
