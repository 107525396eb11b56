// The text of a Linux pressure file (/proc/pressure/cpu, /proc/pressure/io):
//   some avg10=0.31 avg60=0.12 avg300=0.05 total=123456
//   full avg10=0.00 avg60=0.00 avg300=0.00 total=0
// Pure: the caller reads the file.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace vastmere::platform {

// The total of the "some" line in microseconds; nothing when the text has no well-formed
// "some" line with a total that fits 64 bits.
std::optional<std::uint64_t> parse_some_stall_total(std::string_view text);

}  // namespace vastmere::platform
