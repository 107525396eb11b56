// The reuse baseline on disk: per-directory totals and last-write times from the last
// complete scan, so that the next incremental scan can skip directories that have not
// changed. Loading never fails (a bad file is an empty table) and saving failures are
// ignored: the worst outcome of either is a scan that lists more than it had to.
#pragma once

#include <string>
#include <string_view>

#include "scan/scan_state.h"

namespace vastmere::scan {

inline constexpr const char* kBaselineFileName = "scan-baseline.json";
// The same limit as the scan cache.
inline constexpr std::uint64_t kBaselineMaxBytes = 50331648;

// Rows of {"v":1,"rows":[[path,size,al,mtime_ms],...]}. A row that is not an array of a
// string and three non-negative integers fitting 64 bits is skipped; a later row for the
// same path replaces an earlier one. Text that is not a JSON object gives an empty table.
BaselineTable parse_baseline(std::string_view text);
// Compact text of the table, rows in ascending byte order of their paths. Paths that are
// not valid UTF-8 cannot be written as JSON and are left out (listed again next time).
std::string serialize_baseline(const BaselineTable& table);

// scan-baseline.json from the data directory; empty on any failure.
BaselineTable load_baseline();
// Replaces scan-baseline.json in the data directory; failures are ignored.
void save_baseline(const BaselineTable& table);

}  // namespace vastmere::scan
