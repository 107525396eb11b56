/*
 * Implements the AI channel's ScanSource over the scanner's ScanState. Each method holds one of
 * the state's mutexes only while it reads. facts releases control_mutex before it takes
 * last_scan_mutex, so the two are never held together. read_tables passes the callback on to
 * read_scan_tables, and start_scan starts scans marked as made by the AI.
 */
#include "app/channel_scan_source.h"

#include <mutex>

#include "app/scan_tables.h"
#include "scan/scan_session.h"

namespace vastmere {

aichannel::ScanFacts ChannelScanSource::facts() {
  aichannel::ScanFacts facts;
  {
    std::lock_guard lock(state_.control_mutex);
    const scan::ScanControl& control = state_.control;
    // A directory refresh counts as scanning too.
    facts.scanning = control.scanning || control.refreshing;
    facts.scan_id = control.scan_counter;
    facts.scan_state = control.status;
    // The progress is turned into JSON while the lock is held.
    if (control.progress) facts.progress = control.progress->to_json();
  }
  std::lock_guard lock(state_.last_scan_mutex);
  if (state_.last_scan) {
    const scan::LastScan& last = *state_.last_scan;
    facts.last_scan = aichannel::LastScanFacts{last.roots, last.time, last.fresh, last.aggregated};
  }
  return facts;
}

bool ChannelScanSource::all_recorded(const std::vector<std::string>& keys) {
  std::lock_guard lock(state_.dir_sizes_mutex);
  for (const std::string& key : keys) {
    // Stops at the first unrecorded key; an empty list gives true.
    if (!state_.dir_sizes.contains(key)) return false;
  }
  return true;
}

void ChannelScanSource::read_tables(
    const std::function<void(const aichannel::DirectoryTables&)>& read) {
  read_scan_tables(state_, read);
}

Expected<std::uint64_t> ChannelScanSource::start_scan(const std::vector<std::string>& roots,
                                                      bool full) {
  return scan::start_scan(state_, host_, roots, full, /*by_ai=*/true);
}

}  // namespace vastmere
