/*
 * Formats numbers with std::to_chars, which ignores the locale, so the decimal mark is '.'
 * whatever GTK sets.
 */
#include "core/number_text.h"

#include <charconv>

namespace vastmere {

std::string decimal_text(double value, int decimals) {
  char text[400];  // enough for any double in fixed notation
  auto [end, ec] =
      std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
  if (ec != std::errc()) return "?";
  return std::string(text, end);
}

std::string format_bytes(std::uint64_t bytes) {
  const auto n = static_cast<double>(bytes);
  if (bytes < 1024) return std::to_string(bytes) + " B";
  // Each unit starts at 1024 of the one below: 1572864 bytes is exactly 1.5 MB and reads "1.5 MB".
  if (bytes < (1ull << 20)) return decimal_text(n / 1024, 0) + " KB";
  if (bytes < (1ull << 30)) return decimal_text(n / (1ull << 20), 1) + " MB";
  return decimal_text(n / (1ull << 30), 2) + " GB";
}

}  // namespace vastmere
