// The page's cache of its last completed scan, kept in the data directory as
// scan-cache.json with the one before it in scan-cache.prev.json. The native side stores
// and returns the text without reading it.
#pragma once

#include <cstdint>

#include "core/dispatcher.h"

namespace vastmere::scan {

inline constexpr std::uint64_t kScanCacheMaxBytes = 50331648;  // 48 MiB

// read_scan_cache and write_scan_cache.
void register_scan_cache_commands(Dispatcher& dispatcher);

}  // namespace vastmere::scan
