// Text helpers shared by the path styles, the platform's parsers and both back ends. Pure;
// they work on UTF-8 bytes.
#pragma once

#include <set>
#include <string>
#include <string_view>

namespace vastmere::platform {

// Strips white space at both ends: ASCII white space and the other Unicode White_Space
// characters (no-break space, ideographic space, line separators and the like).
std::string_view trim_space(std::string_view text);

// Full Unicode lower case. Text that is not valid UTF-8 is lower-cased in its ASCII
// letters only, so no byte of it is lost or replaced.
std::string lower_case(std::string_view text);

// Replaces every occurrence of `from` with `to`.
std::string replace_char(std::string_view text, char from, char to);

// Collapses every run of `c` into a single `c`.
std::string collapse_runs(std::string_view text, char c);

// Number of characters of UTF-8 text: the bytes that start a sequence.
std::size_t count_chars(std::string_view text);

// True for an "http://" or "https://" address with no white space, control character or
// quote in it: what may be handed to the system's handler for web addresses.
bool is_web_address(std::string_view text);

// True for a host name that can only mean this machine: "localhost", "::1" (bracketed or
// not) or an IPv4 literal in 127.0.0.0/8; letters in any case.
bool is_loopback_host(std::string_view host);

// Lower-case hex digits of the bytes, two per byte.
std::string hex_text(std::string_view bytes);

// The items in their set order, separated by `separator`.
std::string join(const std::set<std::string>& items, char separator);

// Value of a hexadecimal digit, or -1.
int hex_digit_value(char c);

}  // namespace vastmere::platform
