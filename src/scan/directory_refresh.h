// Directory refresh: scan_refresh (force a fresh measurement of a directory and its
// subtree) and scan_priority (measure a directory not known yet) feed one queue of at most
// 16 entries, served by one background worker that walks each directory and reports
// through scan-batch, scan-refresh-running and scan-refresh-finished.
#pragma once

#include <string>

#include "core/dispatcher.h"
#include "core/host_services.h"
#include "scan/scan_state.h"
#include "scan/walker.h"

namespace vastmere::scan {

inline constexpr std::size_t kRefreshQueueCapacity = 16;

// Queues a request and starts the worker when idle; the reply of either command.
Reply request_refresh(ScanState& state, HostServices& host, const std::string& path, bool force,
                      const WalkPolicy& policy = {});

// Every key equal to `key` or below it.
bool key_within(std::string_view candidate, std::string_view key);

void register_refresh_commands(Dispatcher& dispatcher, HostServices& host, ScanState& state);

}  // namespace vastmere::scan
