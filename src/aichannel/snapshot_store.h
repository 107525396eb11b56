// The page's scan snapshot as the channel keeps it: the latest by completion time, its text
// as received (served untouched) and that text parsed.
#pragma once

#include <cstddef>
#include <string>

#include "aichannel/ai_channel_state.h"

namespace vastmere::aichannel {

inline constexpr std::size_t kMaxSnapshotBytes = 8 * 1024 * 1024;

// Keeps the text unless a held snapshot completed later; the error text when it is too
// large or not JSON (the held one stays then).
std::string store_snapshot(AiChannelState& state, std::string text);

}  // namespace vastmere::aichannel
