// Unicode case mapping from the system's own tables (GLib on Linux, the invariant locale on
// Windows), so that keys compare as the system's folders do.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vastmere::platform {

// Full Unicode lower case of well-formed UTF-8 text (a NUL byte counts as not well formed),
// with the final-sigma and dotted-capital-I rules; nothing when the text is not well formed.
std::optional<std::string> unicode_lower_case(std::string_view text);

}  // namespace vastmere::platform
