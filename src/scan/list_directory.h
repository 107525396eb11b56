// The extension command list_directory {path}: one directory's direct entries, largest
// first, so that the page can show the files a scan counts but does not itemise. It only
// reads: the scan's totals and tables stay as they are. Runs on the pool.
#pragma once

#include <cstddef>
#include <string>

#include "core/dispatcher.h"
#include "core/json.h"
#include "platform/expected.h"
#include "scan/scan_state.h"

namespace vastmere::scan {

// A listing keeps this many entries; the ones beyond it are only summed up.
inline constexpr std::size_t kListedEntriesMax = 5000;

// {"path", "entries": [{"name", "path", "size", "al", "mtime_ms", "kind", "dup"?}],
//  "rest": {"count", "size", "al"}}, members in that order. Entries by size descending,
// then by name; "dup" (only when true, with size and al 0) marks a name whose data is
// counted under another name. The error is a text for the user.
Expected<Json> list_directory_entries(const std::string& path, ScanState& state);

void register_list_directory_command(Dispatcher& dispatcher, ScanState& state);

}  // namespace vastmere::scan
