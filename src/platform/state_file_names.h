// How the state files' temporaries are named, alike on every system: hidden and beside the
// target, so that the rename never crosses a volume and a leftover never looks like a state
// file; the clean-up finds exactly the leftovers of the files it was given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace vastmere::platform {

// Letters and digits after the stem that make a temporary's name its own.
inline constexpr std::size_t kTemporaryRandom = 6;

// ".{name}.tmp-", which the random part follows.
std::string temporary_name_stem(std::string_view name);

// True when `entry` is a temporary of one of the state files `names`.
bool is_temporary_of(std::string_view entry, std::span<const std::string_view> names);

// The error of a read that found a state file over its limit.
std::string too_large_text(std::uint64_t max_bytes);

}  // namespace vastmere::platform
