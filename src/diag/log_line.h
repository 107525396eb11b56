// The text of session log lines: "[UTC {YYYY-MM-DD HH:MM:SS}] [{level}] {text}", always
// one line. Timestamps and the fixed-buffer builder allocate nothing, so the crash hook
// can build its line inside a fatal signal's handler.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vastmere::diag {

inline constexpr std::size_t kTimestampLength = 19;

// Writes "YYYY-MM-DD HH:MM:SS" (UTC, no terminator) for seconds since 1970 to `out`;
// earlier times give "1970-01-01 00:00:00".
void format_utc(std::int64_t seconds, char* out) noexcept;

// Seconds since 1970 from the system clock.
std::int64_t now_seconds() noexcept;

// The longest start of `text` of at most `max_bytes` that does not end inside a UTF-8
// character.
std::string_view cut_at_character(std::string_view text, std::size_t max_bytes) noexcept;

// "[UTC {timestamp}] [{level}] {text}" and a line feed; line breaks inside the level or
// the text become spaces.
std::string log_line(std::int64_t seconds, std::string_view level, std::string_view text);

// Builds one line in a caller's buffer. Text that does not fit is cut at a character
// boundary, and room for the final line feed is always kept.
class LineBuilder {
 public:
  LineBuilder(char* buffer, std::size_t capacity) noexcept;  // capacity of at least 1

  // Appends `text` with every carriage return and line feed replaced by a space.
  LineBuilder& add(std::string_view text) noexcept;
  // The line with its line feed.
  std::string_view finish() noexcept;

 private:
  char* buffer_;
  std::size_t room_;  // for text, the line feed excluded
  std::size_t size_ = 0;
};

}  // namespace vastmere::diag
