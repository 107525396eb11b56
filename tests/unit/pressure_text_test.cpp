/*
 * Checks parse_some_stall_total, which finds the line starting with the word "some" in any
 * position and reads its total= field as an unsigned 64-bit number. Any other line, including
 * "full" and "something", is ignored. A missing, empty, non-numeric, negative or overflowing total
 * gives nullopt.
 */
#include "platform/posix/pressure_text.h"

#include <gtest/gtest.h>

namespace vastmere::platform {
namespace {

TEST(PressureText, TakesTheTotalOfTheSomeLine) {
  struct Case {
    const char* text;
    std::optional<std::uint64_t> total;
  };
  // 18446744073709551615 is the largest uint64 and parses; one more overflows and must fail rather
  // than wrap.
  const Case cases[] = {
      {"some avg10=25.38 avg60=21.69 avg300=52.51 total=2701570873\n"
       "full avg10=0.00 avg60=0.00 avg300=0.00 total=0\n",
       2701570873},
      // The full line first, no final line break, the largest total there is.
      {"full avg10=1.00 avg60=0.00 avg300=0.00 total=7\n"
       "some avg10=0.00 avg60=0.00 avg300=0.00 total=18446744073709551615",
       18446744073709551615u},
      {"some total=0\n", 0},
      {"full avg10=0.00 avg60=0.00 avg300=0.00 total=5\n", std::nullopt},
      {"some avg10=0.00 avg60=0.00 avg300=0.00\n", std::nullopt},
      {"some avg10=0.00 total=18446744073709551616\n", std::nullopt},
      {"some avg10=0.00 total=12x\n", std::nullopt},
      {"some avg10=0.00 total=\n", std::nullopt},
      {"some avg10=0.00 total=-1\n", std::nullopt},
      {"something total=5\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_some_stall_total(c.text), c.total) << c.text;
  }
}

}  // namespace
}  // namespace vastmere::platform
