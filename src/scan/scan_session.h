// Scan sessions: start checks and launches a scan on its own thread, which reports
// progress every 750 ms, streams the walker's records as scan-batch events and ends with
// one scan-finished message. Only one scan runs at a time, never beside a refresh.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/dispatcher.h"
#include "core/host_services.h"
#include "platform/expected.h"
#include "scan/scan_state.h"
#include "scan/walker.h"

namespace vastmere::scan {

// The roots normalised and checked, or the error text for the first one that fails.
Expected<std::vector<std::string>> normalize_roots(const std::vector<std::string>& roots);

// Starts a scan; the page's scan_start and the AI channel both come here. Returns the new
// scan id, or the error text. `state` and `host` must outlive the scan thread. The records
// go to the host as scan-batch events unless `records` takes them instead (the command
// line, which has no page to feed).
Expected<std::uint64_t> start_scan(ScanState& state, HostServices& host,
                                   const std::vector<std::string>& roots, bool full, bool by_ai,
                                   const WalkPolicy& policy = {}, RecordSink records = {});

// Asks the running scan and refresh to stop and drops queued refreshes.
void stop_scan(ScanState& state);

// scan_start, scan_stop and scan_status.
void register_scan_commands(Dispatcher& dispatcher, HostServices& host, ScanState& state);

}  // namespace vastmere::scan
