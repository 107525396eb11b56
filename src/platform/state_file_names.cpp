/*
 * Builds and recognizes the hidden temporary names of state-file writes: the stem ".{name}.tmp-"
 * followed by kTemporaryRandom letters or digits.
 */
#include "platform/state_file_names.h"

#include <algorithm>

namespace vastmere::platform {

std::string temporary_name_stem(std::string_view name) {
  std::string stem(".");
  stem.append(name).append(".tmp-");
  return stem;
}

bool is_temporary_of(std::string_view entry, std::span<const std::string_view> names) {
  // The stem is all but the last kTemporaryRandom characters, so ".a.tmp-x1Y2z3" (13) splits at 7;
  // an entry that short or shorter has no stem.
  const std::size_t stem = entry.size() - std::min(entry.size(), kTemporaryRandom);
  if (stem == 0) return false;
  for (char c : entry.substr(stem)) {
    const bool alphanumeric =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alphanumeric) return false;
  }
  return std::any_of(names.begin(), names.end(), [&](std::string_view name) {
    return !name.empty() && entry.substr(0, stem) == temporary_name_stem(name);
  });
}

std::string too_large_text(std::uint64_t max_bytes) {
  return "the file is larger than " + std::to_string(max_bytes) + " bytes";
}

}  // namespace vastmere::platform
