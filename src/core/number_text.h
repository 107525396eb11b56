// Numbers in the program's own texts. Always "." as the decimal mark, whatever locale the
// process runs under (GTK switches it to the user's at start-up).
#pragma once

#include <cstdint>
#include <string>

namespace vastmere {

// value with exactly `decimals` digits after the point, rounded.
std::string decimal_text(double value, int decimals);

// 1024-based: "512 B", "3 KB", "1.5 MB", "2.25 GB".
std::string format_bytes(std::uint64_t bytes);

}  // namespace vastmere
