// The user's full-speed choice: walks that never sleep, even while other work needs the
// machine. Kept in the data directory as scan-speed.json, {"fullSpeed":true|false}, so
// that it holds for every later run and whichever host shows the page.
#pragma once

#include "core/dispatcher.h"
#include "scan/scan_state.h"

namespace vastmere::scan {

// Takes the stored choice over into `state`; a missing or unreadable file means off.
void load_scan_speed(ScanState& state);

// The extension commands scan_get_full_speed (→ boolean) and scan_set_full_speed
// {enabled} (→ null). A choice that cannot be saved still holds for this run; the reply
// then says that it was not saved.
void register_scan_speed_commands(Dispatcher& dispatcher, ScanState& state);

}  // namespace vastmere::scan
