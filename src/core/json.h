// The JSON value type of the bridge. Objects keep insertion order, so fixed records
// (volume records, scan entries) come out in their documented member order; code that
// builds generic objects inserts members in ascending key order.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace vastmere {

using Json = nlohmann::ordered_json;

// Compact text of a value. File names need not be valid UTF-8: invalid bytes become
// U+FFFD instead of failing the whole reply or event.
inline std::string to_json_text(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace vastmere
