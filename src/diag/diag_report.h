// The diagnostic report that the page shows after an abnormal end and attaches to
// problem reports: the abnormal-end flag, the panics in the recent logs, the version and
// platform, and the ends of the previous and the current session logs. Reading it
// changes nothing; unreadable logs give empty tails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/json.h"
#include "diag/diag_state.h"

namespace vastmere::diag {

// Characters (Unicode scalar values) of each log's end that the report carries.
inline constexpr std::size_t kTailChars = 16000;

// {curTail, lastAbnormal, os, panics, prevTail, version}, members in that order.
Json diag_report(const DiagState& state);

// The last `max_chars` characters of UTF-8 text. `at_start` tells whether `bytes` begins
// at the start of its file; when it does not, a character cut by the read is dropped.
// Bytes that are not UTF-8 become U+FFFD, one character each, so the tail is always
// valid text.
std::string tail_chars(std::string_view bytes, std::size_t max_chars, bool at_start);

// Non-overlapping occurrences of "[panic]".
std::uint64_t count_panics(std::string_view text);

}  // namespace vastmere::diag
