// `vastmere scan ROOT... [--incremental] [--polite] [--json]`: a scan without a window,
// through the same session code and data directory as the application.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "core/host_services.h"

namespace vastmere {

// Runs the whole command; returns the process exit status. `running` is set to the
// command's host while the scan runs, so a termination request can stop it.
int run_scan_command_line(const std::vector<std::string>& args,
                          std::atomic<HostServices*>& running);

}  // namespace vastmere
