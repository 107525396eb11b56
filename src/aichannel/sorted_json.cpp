/*
 * Rebuilds a JSON value with each object's members inserted in ascending key order, recursing
 * through arrays and objects; other values pass through unchanged.
 */
#include "aichannel/sorted_json.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace vastmere::aichannel {

Json with_sorted_keys(Json value) {
  if (value.is_array()) {
    for (Json& item : value) item = with_sorted_keys(std::move(item));
    return value;
  }
  if (!value.is_object()) return value;
  std::vector<std::pair<std::string, Json>> members;
  members.reserve(value.size());
  for (auto& member : value.items()) members.emplace_back(member.key(), std::move(member.value()));
  // Keys compare bytewise as std::string, so "Z" sorts before "a".
  std::sort(members.begin(), members.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  Json sorted = Json::object();
  for (auto& [key, member] : members) sorted[key] = with_sorted_keys(std::move(member));
  return sorted;
}

}  // namespace vastmere::aichannel
