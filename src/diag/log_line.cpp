/*
 * Formats session log lines. format_utc writes a fixed 19-character UTC stamp into a caller's
 * buffer using integer arithmetic only; log_line builds a heap string around that stamp, and
 * LineBuilder fills a fixed buffer for the path that must not allocate. cut_at_character keeps
 * truncation on UTF-8 character boundaries, and single_line turns carriage returns and line feeds
 * into spaces, so the line feed each line ends with is its only one.
 */
#include "diag/log_line.h"

#include <chrono>

namespace vastmere::diag {
namespace {

char single_line(char c) { return c == '\r' || c == '\n' ? ' ' : c; }

// Writes the last two decimal digits; for the year 2024, 2024 / 100 gives "20" and 2024 % 100
// gives "24".
void two_digits(unsigned value, char* out) {
  out[0] = static_cast<char>('0' + value / 10 % 10);
  out[1] = static_cast<char>('0' + value % 10);
}

}  // namespace

void format_utc(std::int64_t seconds, char* out) noexcept {
  // Times before 1970 are clamped to the epoch, so no negative value reaches the unsigned casts
  // below.
  if (seconds < 0) seconds = 0;
  // Civil date from a day count (proleptic Gregorian), after H. Hinnant's days_from_civil.
  const std::int64_t days = seconds / 86400;
  const std::int64_t in_day = seconds % 86400;
  // Shifting by 719468 days puts day 0 on 0000-03-01, so each year runs from March to February and
  // its leap day comes last; an era is a 400-year cycle of 146097 days. For seconds 0 this gives
  // era 4, year_of_era 369, day_of_year 306 and mp 10, hence January 1 of 369 + 1600 + 1 = 1970.
  const std::int64_t z = days + 719468;
  const std::int64_t era = z / 146097;
  const std::int64_t day_of_era = z - era * 146097;
  const std::int64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const std::int64_t day_of_year =
      day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const std::int64_t mp = (5 * day_of_year + 2) / 153;
  const auto day = static_cast<unsigned>(day_of_year - (153 * mp + 2) / 5 + 1);
  const auto month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  std::int64_t year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);
  if (year > 9999) year = 9999;  // four digits, as the line format has them

  const auto y = static_cast<unsigned>(year);
  two_digits(y / 100, out);
  two_digits(y % 100, out + 2);
  out[4] = '-';
  two_digits(month, out + 5);
  out[7] = '-';
  two_digits(day, out + 8);
  out[10] = ' ';
  two_digits(static_cast<unsigned>(in_day / 3600), out + 11);
  out[13] = ':';
  two_digits(static_cast<unsigned>(in_day / 60 % 60), out + 14);
  out[16] = ':';
  two_digits(static_cast<unsigned>(in_day % 60), out + 17);
}

std::int64_t now_seconds() noexcept {
  // clock_gettime underneath, which is async-signal-safe.
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string_view cut_at_character(std::string_view text, std::size_t max_bytes) noexcept {
  if (text.size() <= max_bytes) return text;
  std::size_t take = max_bytes;
  // Back off over continuation bytes to the start of the character that does not fit.
  while (take > 0 && (static_cast<unsigned char>(text[take]) & 0xC0) == 0x80) --take;
  return text.substr(0, take);
}

std::string log_line(std::int64_t seconds, std::string_view level, std::string_view text) {
  char stamp[kTimestampLength];
  format_utc(seconds, stamp);
  std::string line;
  // The extra 12 bytes cover the fixed brackets, spaces and the line feed.
  line.reserve(kTimestampLength + level.size() + text.size() + 12);
  line.append("[UTC ").append(stamp, kTimestampLength).append("] [");
  for (char c : level) line.push_back(single_line(c));
  line.append("] ");
  for (char c : text) line.push_back(single_line(c));
  line.push_back('\n');
  return line;
}

LineBuilder::LineBuilder(char* buffer, std::size_t capacity) noexcept
    : buffer_(buffer), room_(capacity > 0 ? capacity - 1 : 0) {}

LineBuilder& LineBuilder::add(std::string_view text) noexcept {
  const std::string_view fits = cut_at_character(text, room_ - size_);
  // Lowering room_ to the new size leaves no room for any later add, so nothing is appended after
  // a cut character.
  if (fits.size() < text.size()) room_ = size_ + fits.size();  // nothing more after a cut
  for (char c : fits) buffer_[size_++] = single_line(c);
  return *this;
}

std::string_view LineBuilder::finish() noexcept {
  // size_ never exceeds room_, which is at most capacity - 1, so the line feed stays inside the
  // buffer.
  buffer_[size_] = '\n';
  return {buffer_, size_ + 1};
}

}  // namespace vastmere::diag
