/*
 * Finds the first "some" line of pressure text and returns its total= field, or nothing when that
 * field is absent, empty, non-numeric, has trailing characters or overflows 64 bits.
 */
#include "platform/posix/pressure_text.h"

#include <charconv>

namespace vastmere::platform {

std::optional<std::uint64_t> parse_some_stall_total(std::string_view text) {
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!line.starts_with("some ")) continue;
    // Fields are separated by single spaces; the total is the one named so.
    while (!line.empty()) {
      const std::size_t space = line.find(' ');
      const std::string_view field = line.substr(0, space);
      line = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
      if (!field.starts_with("total=")) continue;
      const std::string_view digits = field.substr(6);
      std::uint64_t value = 0;
      const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
      // An empty "total=" gives no digits, "12x" leaves ptr short of the end, and
      // "18446744073709551616" sets result_out_of_range.
      if (digits.empty() || ec != std::errc() || ptr != digits.data() + digits.size()) {
        return std::nullopt;
      }
      return value;
    }
    // Only the first "some" line counts: without a total there, later lines are not searched.
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace vastmere::platform
