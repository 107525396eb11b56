/*
 * Tests the channel's query-string helpers against tables of input and expected output, each row
 * checked in a loop that streams the input into the failure message. The cases pin the edge rules
 * down. Each maximal ill-formed UTF-8 subpart becomes one U+FFFD. A query is split on & and =
 * before it is percent-decoded. Decimals take one leading + but no spaces. Sizes accept a unit and
 * clamp to 0 or the 64-bit maximum.
 */
#include "aichannel/channel_query.h"

#include <gtest/gtest.h>

#include <limits>

namespace vastmere::aichannel {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// Builds count copies of the 3-byte replacement character, so replacements(2) is 6 bytes.
std::string replacements(std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += kReplacement;
  return out;
}

// A cut-off sequence counts as one subpart, so "\xE4\xB8" gives one replacement. Bytes that can
// never continue a valid sequence count one each: overlong C0, surrogate ED A0, F4 90 above the
// range, and F5 or FF. An embedded NUL passes through unchanged.
TEST(ChannelQuery, ReplacesEachIllFormedSubpartOnce) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain ascii", "plain ascii"},
      {"中文 😀", "中文 😀"},
      {"\xE4\xB8", replacements(1)},  // cut off "中"
      {"\xE4\xB8"
       "a",
       replacements(1) + "a"},  // cut off before ASCII
      {"\xF0\x9F\x98"
       "\xE4\xB8\xAD",
       replacements(1) + "中"},
      {"\x80\xBF", replacements(2)},          // stray continuation bytes
      {"\xC0\xAF", replacements(2)},          // overlong "/"
      {"\xED\xA0\x80", replacements(3)},      // a surrogate
      {"\xF4\x90\x80\x80", replacements(4)},  // above U+10FFFF
      {"\xF5\xFF", replacements(2)},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(replace_invalid_utf8(bytes), text) << bytes;
}

// Incomplete or non-hex escapes stay as text, and '+' is not turned into a space. Decoded bytes
// then go through the UTF-8 repair, so %FF gives U+FFFD while %00 gives a real NUL byte.
TEST(ChannelQuery, DecodesPercentEscapesOnly) {
  const std::pair<std::string_view, std::string> cases[] = {
      {"%41", "A"},
      {"%2f%2F", "//"},
      {"%4", "%4"},
      {"%", "%"},
      {"a%", "a%"},
      {"%zz", "%zz"},
      {"%4g1", "%4g1"},
      {"%%41", "%A"},
      {"+", "+"},
      {"a+b%20c", "a+b c"},
      {"%E4%B8%AD", "中"},
      {"%e4%b8%ad", "中"},
      {"%FF", std::string(kReplacement)},
      {"%E4%B8", std::string(kReplacement)},
      {"%00", std::string(1, '\0')},
  };
  for (const auto& [text, decoded] : cases) EXPECT_EQ(percent_decode(text), decoded) << text;
}

TEST(ChannelQuery, SplitsIntoParametersInOrder) {
  struct Case {
    std::string_view query;
    std::vector<QueryParameter> parameters;
  };
  // Splitting comes before decoding, and empty pieces still yield parameters: "" gives one empty
  // pair and "&" gives two. Only the first '=' separates name from value.
  const Case cases[] = {
      {"path=%2Fhome&depth=2", {{"path", "/home"}, {"depth", "2"}}},
      {"flat", {{"flat", ""}}},
      {"flat=", {{"flat", ""}}},
      {"a=b=c", {{"a", "b=c"}}},
      {"=v", {{"", "v"}}},
      {"a=1&&b=2", {{"a", "1"}, {"", ""}, {"b", "2"}}},
      {"", {{"", ""}}},
      {"&", {{"", ""}, {"", ""}}},
      // Split first, decoded after: escaped separators are data.
      {"a%26b=1%3D2%263", {{"a&b", "1=2&3"}}},
      {"%E8%B7%AF%E5%BE%84=%FF", {{"路径", std::string(kReplacement)}}},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_query(c.query).list, c.parameters) << c.query;
}

TEST(ChannelQuery, LooksUpTheFirstOrEveryValue) {
  // The query holds path three times, the last one with an empty value, plus a bare flat.
  const QueryParameters query = parse_query("path=%2Fa&limit=5&path=%2Fb&flat&path=");
  EXPECT_EQ(query.first("path"), "/a");
  EXPECT_EQ(query.all("path"), (std::vector<std::string>{"/a", "/b", ""}));
  // A name without '=' has the value "", which differs from the nullopt returned for a missing
  // name.
  EXPECT_EQ(query.first("flat"), "");
  EXPECT_EQ(query.first("missing"), std::nullopt);
  EXPECT_TRUE(query.all("missing").empty());
  EXPECT_EQ(query.first("Path"), std::nullopt);  // names are exact
}

// The same text goes to both widths, so 4294967296 shows the point where only the 64-bit parser
// succeeds.
TEST(ChannelQuery, ParsesPlainDecimalNumbers) {
  struct Case {
    std::string_view text;
    std::optional<std::uint32_t> u32;
    std::optional<std::uint64_t> u64;
  };
  // Leading zeros and one '+' are allowed. A sign of '-' (even "-0"), spaces, fractions,
  // exponents, hex and non-ASCII digits are all refused.
  const Case cases[] = {
      {"3", 3, 3},
      {"+3", 3, 3},
      {"007", 7, 7},
      {"0", 0, 0},
      {"4294967295", 4294967295u, 4294967295u},
      {"4294967296", std::nullopt, 4294967296u},
      {"18446744073709551615", std::nullopt, kMax},
      {"18446744073709551616", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"+", std::nullopt, std::nullopt},
      {"++3", std::nullopt, std::nullopt},
      {"-1", std::nullopt, std::nullopt},
      {"-0", std::nullopt, std::nullopt},
      {" 3", std::nullopt, std::nullopt},
      {"3 ", std::nullopt, std::nullopt},
      {"3x", std::nullopt, std::nullopt},
      {"1.0", std::nullopt, std::nullopt},
      {"1e3", std::nullopt, std::nullopt},
      {"0x10", std::nullopt, std::nullopt},
      {"٣", std::nullopt, std::nullopt},  // digits of other scripts
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_u32_decimal(c.text), c.u32) << c.text;
    EXPECT_EQ(parse_u64_decimal(c.text), c.u64) << c.text;
  }
}

// Units k, m, g and t, with an optional b, are binary multiples in any case: 1.5GB is 1.5 × 2^30 =
// 1610612736.
TEST(ChannelQuery, ParsesSizesWithAUnit) {
  // The number is read as a floating value, so exponents, inf and nan are accepted. The result is
  // cut to whole bytes, and negatives and nan give 0 while overflow gives kMax: 1E3K is 1000 ×
  // 1024 = 1024000.
  const std::pair<std::string_view, std::optional<std::uint64_t>> cases[] = {
      {"1.5GB", 1610612736},
      {"1.5gb", 1610612736},
      {"1.5Gb", 1610612736},
      {"100MB", 104857600},
      {"10m", 10485760},
      {"512k", 524288},
      {"512 KB", 524288},
      {"2TB", 2199023255552},
      {"1t", 1099511627776},
      {"2b", 2},
      {"7", 7},
      {"  7 ", 7},
      {"\t3 mb\n", 3145728},
      {"+4k", 4096},
      {"0.5", 0},  // whole bytes, cut
      {"1.9b", 1},
      {"1e3", 1000},
      {"1E3K", 1024000},
      {"-5MB", 0},
      {"-0", 0},
      {"1e30TB", kMax},
      {"18446744073709551615", kMax},  // a double's nearest value is 2^64
      {"1e400", kMax},
      {"1e-400", 0},
      {"-1e400", 0},
      {"inf", kMax},
      {"INF", kMax},
      {"-inf", 0},
      {"nan", 0},
      {"abc", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"kb", std::nullopt},
      {"b", std::nullopt},
      {"12x", std::nullopt},
      {"1.5 g b", std::nullopt},
      {"5bb", std::nullopt},
      {"5kbb", std::nullopt},
      {"+-5", std::nullopt},
      {"++5", std::nullopt},
      {"0x10", std::nullopt},
      {"1,5GB", std::nullopt},
  };
  for (const auto& [text, bytes] : cases) EXPECT_EQ(parse_size(text), bytes) << text;
}

// An absent flag is false, while a flag present with an empty value, as in "?flat", is set.
TEST(ChannelQuery, ReadsFlags) {
  // Only "", "1" and "true" in any letter case count as set; "yes", "2" and a padded " true" do
  // not.
  const std::pair<std::optional<std::string_view>, bool> cases[] = {
      {std::nullopt, false}, {"", true},       {"1", true},  {"true", true},
      {"TRUE", true},        {"tRuE", true},   {"0", false}, {"false", false},
      {"yes", false},        {" true", false}, {"2", false},
  };
  for (const auto& [value, set] : cases) {
    EXPECT_EQ(flag_is_set(value), set) << value.value_or("(absent)");
  }
}

}  // namespace
}  // namespace vastmere::aichannel
