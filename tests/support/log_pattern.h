// Matching log text that holds times, line numbers and versions, which change from run to
// run. In a pattern a run of '#' stands for one or more decimal digits; every other
// character stands for itself. kStamp is the timestamp part of a log line.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vastmere::testing {

inline constexpr std::string_view kStamp = "[UTC ####-##-## ##:##:##] ";

// How much of the start of `text` the whole `pattern` matches, or npos.
inline std::size_t match_prefix(std::string_view text, std::string_view pattern) {
  std::size_t at = 0;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char p = pattern[i];
    if (p == '#') {
      while (i + 1 < pattern.size() && pattern[i + 1] == '#') ++i;
      const std::size_t first = at;
      while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
      if (at == first) return std::string_view::npos;
    } else {
      if (at >= text.size() || text[at] != p) return std::string_view::npos;
      ++at;
    }
  }
  return at;
}

inline bool matches_pattern(std::string_view text, std::string_view pattern) {
  return match_prefix(text, pattern) == text.size();
}

// The pattern as a POSIX extended regular expression, for death-test output.
inline std::string pattern_regex(std::string_view pattern) {
  std::string regex;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char p = pattern[i];
    if (p == '#') {
      while (i + 1 < pattern.size() && pattern[i + 1] == '#') ++i;
      regex += "[0-9]+";
    } else if (std::string_view(".^$|()[]{}*+?\\").find(p) != std::string_view::npos) {
      regex += '\\';
      regex += p;
    } else {
      regex += p;
    }
  }
  return regex;
}

}  // namespace vastmere::testing
