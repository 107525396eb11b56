// The pure text work of the diagnostics: timestamps, one-line building, log tails and
// the panic count.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "diag/diag_report.h"
#include "diag/log_line.h"

namespace vastmere::diag {
namespace {

// The timestamp fills a fixed buffer of kTimestampLength bytes with no terminator, so the string
// is built from an explicit length.
std::string utc(std::int64_t seconds) {
  char out[kTimestampLength];
  format_utc(seconds, out);
  return {out, kTimestampLength};
}

// Times before the epoch clamp to 1970-01-01, and 2000 is a leap year because it is divisible by
// 400. The range reaches the last second of year 9999.
TEST(DiagText, FormatsUtcTimestamps) {
  const struct {
    std::int64_t seconds;
    const char* text;
  } cases[] = {
      {0, "1970-01-01 00:00:00"},
      {-1, "1970-01-01 00:00:00"},
      {-86400LL * 365 * 300, "1970-01-01 00:00:00"},
      {59, "1970-01-01 00:00:59"},
      {951782400, "2000-02-29 00:00:00"},
      {951868799, "2000-02-29 23:59:59"},
      {951868800, "2000-03-01 00:00:00"},
      {1709251199, "2024-02-29 23:59:59"},
      {1735689599, "2024-12-31 23:59:59"},
      {4107456000, "2100-02-28 00:00:00"},
      {4107542400, "2100-03-01 00:00:00"},  // 2100 is no leap year
      {253402300799, "9999-12-31 23:59:59"},
  };
  for (const auto& c : cases) EXPECT_EQ(utc(c.seconds), c.text) << c.seconds;
}

// Each CR and LF becomes a space in both the tag and the message, so "\r\n" yields two spaces. The
// only newline is the one that ends the line.
TEST(DiagText, LogLinesStayOnOneLine) {
  EXPECT_EQ(log_line(1709251199, "in\nfo", "a\r\nb\rc\n"),
            "[UTC 2024-02-29 23:59:59] [in fo] a  b c \n");
}

TEST(DiagText, FixedLinesAreCutAtACharacterBoundary) {
  char buffer[12];
  LineBuilder line(buffer, sizeof buffer);
  // 11 bytes of room: "a b" and two 3-byte characters take 9, the third character is
  // left out whole, and nothing added after the cut slips into the 2 bytes left.
  line.add("a\nb").add("汉汉汉汉").add("c");
  EXPECT_EQ(line.finish(), "a b汉汉\n");

  // A one-byte buffer has room only for the closing newline, so nothing of "x" fits.
  char small[1];
  LineBuilder empty(small, sizeof small);
  EXPECT_EQ(empty.add("x").finish(), "\n");
}

// With at_start false, the bytes began mid-file, so leading continuation bytes are dropped. With
// at_start true, they are kept and each becomes U+FFFD. Every invalid byte counts as one character
// against max.
TEST(DiagText, TailsCountCharactersNotBytes) {
  const struct {
    const char* name;
    std::string bytes;
    std::size_t max;
    bool at_start;
    std::string tail;
  } cases[] = {
      {"shorter than the limit", "abc", 5, true, "abc"},
      {"ascii", "abcdef", 4, true, "cdef"},
      {"chinese", "一二三四五", 3, true, "三四五"},
      {"four-byte characters", "a𝄞b𝄞", 3, true, "𝄞b𝄞"},
      {"read began inside a character", "\x8c\x89二三", 5, false, "二三"},
      {"stray continuation bytes at the file's start", "\x8c\x89二", 5, true,
       "\xEF\xBF\xBD\xEF\xBF\xBD二"},
      {"invalid bytes count one each", "a\xff\xc0\xafz", 4, true,
       "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDz"},
      {"a surrogate is not text", "\xed\xa0\x80x", 9, true,
       "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDx"},
      {"cut character at the end", "ab\xe4\xb8", 2, true, "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"empty", "", 3, false, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tail_chars(c.bytes, c.max, c.at_start), c.tail) << c.name;
  }
}

// Only the exact lowercase "[panic]" counts; an unclosed "[panic" or an uppercase "[PANIC]" does
// not.
TEST(DiagText, CountsPanicsWithoutOverlap) {
  EXPECT_EQ(count_panics(""), 0u);
  EXPECT_EQ(count_panics("[panic"), 0u);
  EXPECT_EQ(count_panics("a [panic] b\nc [panic][panic]"), 3u);
  EXPECT_EQ(count_panics("[PANIC] panic"), 0u);
}

}  // namespace
}  // namespace vastmere::diag
