// The JSON value type of the bridge and of the state files, and its text.
//
// Objects keep insertion order, so fixed records (volume records, scan entries) come out in
// their documented member order; code that builds generic objects inserts members in
// ascending key order.
//
// File names need not be valid UTF-8, yet the page must be able to name exactly the file
// it shows. So the text is lossless: a byte that is not part of valid UTF-8 is written as
// the lone surrogate escape \udc80..\udcff (byte 0x80..0xff), which the page keeps in its
// strings and sends back unchanged, and which the reader turns into the same byte again.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/expected.h"

namespace vastmere {

using Json = nlohmann::ordered_json;

// Deeper input is refused rather than risking the stack of whoever walks the value.
inline constexpr std::size_t kMaxJsonDepth = 512;

// Compact text of a value.
std::string to_json_text(const Json& value);
// Appends one string literal, quotes included.
void append_json_string(std::string& out, std::string_view bytes);

// A member of an object when it has the type asked for, else `fallback`: for arguments
// that come from outside, where a wrong type must not throw.
std::string string_member(const Json& object, std::string_view name, std::string fallback);
std::int64_t integer_member(const Json& object, std::string_view name, std::int64_t fallback);

// A text whose object names one member twice is refused with this and the (decoded) name:
// readers that keep the first and readers that keep the last would read different values.
inline constexpr std::string_view kDuplicateMember = "duplicate member: ";

// The value of a whole text, or a clear error text ("invalid JSON at byte N: …", or
// kDuplicateMember and the name).
Expected<Json> parse_json_text(std::string_view text, std::size_t max_depth = kMaxJsonDepth);

}  // namespace vastmere
