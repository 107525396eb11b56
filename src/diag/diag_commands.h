// The page's diagnostic commands: app_log and diag_report.
#pragma once

#include "core/dispatcher.h"
#include "diag/diag_state.h"

namespace vastmere::diag {

void register_diag_commands(Dispatcher& dispatcher, DiagState& state);

}  // namespace vastmere::diag
