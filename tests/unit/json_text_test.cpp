/*
 * Tests the JSON text layer: to_json_text and parse_json_text must round-trip strings whose bytes
 * are not valid UTF-8 and read numbers and surrogate escapes as a browser page sends them. They
 * must also refuse repeated member names and malformed text with byte-positioned errors, and bound
 * nesting depth. read_json_events is the streaming counterpart: it pushes each value to a
 * JsonEvents subclass, returns an empty text on success or the error text, and takes an optional
 * depth limit.
 */
#include "core/json.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json_reader.h"

namespace vastmere {
namespace {

TEST(JsonText, NamesThatAreNotUtf8TravelByteForByte) {
  struct Case {
    const char* what;
    std::string bytes;
    std::string text;
  };
  const Case cases[] = {
      {"plain", "/a b", R"("/a b")"},
      {"quote, backslash and controls", "\"\\\n\t\x01\x7f",
       R"("\"\\\n\t\u0001)"
       "\x7f\""},
      {"valid UTF-8 stays raw", "/\xe7\x80\x9a\xf0\x9f\x98\x80",
       "\"/\xe7\x80\x9a\xf0\x9f\x98\x80\""},
      {"lone byte", "big\xff", R"("big\udcff")"},
      {"two names that used to look alike", "big\xef\xbf\xbd", "\"big\xef\xbf\xbd\""},
      {"cut sequence", "a\xe7\x80", R"("a\udce7\udc80")"},
      {"overlong slash", "\xc0\xaf", R"("\udcc0\udcaf")"},
      {"encoded surrogate", "\xed\xb2\x80", R"("\udced\udcb2\udc80")"},
      {"beyond U+10FFFF", "\xf4\x90\x80\x80", R"("\udcf4\udc90\udc80\udc80")"},
      {"Latin-1 name", "caf\xe9.txt", R"("caf\udce9.txt")"},
  };
  for (const Case& c : cases) {
    const std::string text = to_json_text(Json(c.bytes));
    EXPECT_EQ(text, c.text) << c.what;
    auto back = parse_json_text(text);
    ASSERT_TRUE(back) << c.what << ": " << back.error();
    EXPECT_EQ(back->get<std::string>(), c.bytes) << c.what;
  }
  // Names that differ only in invalid bytes stay different all the way.
  EXPECT_NE(to_json_text(Json("big\xff")), to_json_text(Json("big\xef\xbf\xbd")));
}

TEST(JsonText, ReadsWhatThePageSends) {
  // JSON.stringify escapes a lone surrogate; a pair is one character.
  auto value = parse_json_text(
      R"({"path":"/t/big\udcff","pair":"\ud83d\ude00","alone":"\ud800x","low":"\udc41",)"
      R"("n":[0,-0,-7,18446744073709551615,18446744073709551616,1.5,1e400,1e-400],"b":[true,false,null]})");
  ASSERT_TRUE(value) << value.error();
  EXPECT_EQ((*value)["path"], "/t/big\xff");
  EXPECT_EQ((*value)["pair"], "\xf0\x9f\x98\x80");
  EXPECT_EQ((*value)["alone"], "\xef\xbf\xbdx");  // carries nothing: U+FFFD
  EXPECT_EQ((*value)["low"], "\xef\xbf\xbd");
  const Json& n = (*value)["n"];
  // 0 reads as unsigned and -0 and -7 as signed. 2^64−1 still fits unsigned, while 2^64 overflows
  // into a float.
  EXPECT_TRUE(n[0].is_number_unsigned());
  EXPECT_EQ(n[1].get<std::int64_t>(), 0);
  EXPECT_EQ(n[2].get<std::int64_t>(), -7);
  EXPECT_EQ(n[3].get<std::uint64_t>(), 18446744073709551615u);
  EXPECT_TRUE(n[4].is_number_float());
  EXPECT_DOUBLE_EQ(n[5].get<double>(), 1.5);
  // 1e400 is beyond double range and writes back as null, and 1e-400 underflows to 0.
  EXPECT_EQ(to_json_text(n[6]), "null");
  EXPECT_EQ(n[7].get<double>(), 0.0);
  EXPECT_EQ(to_json_text((*value)["b"]), "[true,false,null]");
  // Member order is kept.
  EXPECT_EQ(to_json_text(*parse_json_text(R"({"z":1,"a":{"y":[]},"b":2})")),
            R"({"z":1,"a":{"y":[]},"b":2})");
}

// A name given twice would let a sender say one thing to one reader and another thing to
// the next ({"cmd":"a",…,"cmd":"b"}), so no object may repeat a member, however deep.
TEST(JsonText, RefusesAMemberNamedTwiceAtAnyDepth) {
  struct Case {
    const char* what;
    std::string text;
    std::string name;  // the repeated member
  };
  std::string many = "{";
  // Builds 300 distinct members, each followed by a comma, so appending "k7":0} repeats an early
  // name far from its first use.
  for (int i = 0; i < 300; ++i) many += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  // The same members with the last comma replaced by a closing brace: no repeat.
  const std::string distinct = many.substr(0, many.size() - 1) + "}";
  const Case cases[] = {
      {"top level", R"({"cmd":"scan_status","args":{},"cmd":"save_text_file"})", "cmd"},
      {"nested", R"({"args":{"path":"/a","x":1,"path":"/b"}})", "path"},
      {"inside an array", R"([{"a":1},{"b":1,"b":2}])", "b"},
      {"an escape that decodes to the same name", R"({"a":1,"\u0061":2})", "a"},
      {"an escaped slash", R"({"a/b":1,"a\/b":2})", "a/b"},
      {"the empty name", R"({"":1,"":2})", ""},
      {"a byte that is not UTF-8", R"({"big\udcff":1,"big\udcff":2})", "big\xff"},
      {"late in a large object", many + R"("k7":0})", "k7"},
      {"after a nested object closed", R"({"a":{"b":1},"b":2,"a":3})", "a"},
  };
  for (const Case& c : cases) {
    auto value = parse_json_text(c.text);
    ASSERT_FALSE(value) << c.what;
    EXPECT_EQ(value.error(), "duplicate member: " + c.name) << c.what;
    // kDuplicateMember is the prefix a caller can match on without the name.
    EXPECT_TRUE(value.error().starts_with(kDuplicateMember)) << c.what;
  }
  // The same name in different objects, or as a value, is no repeat.
  for (const std::string& fine :
       {std::string(R"({"a":{"a":{"a":1}},"b":[{"a":1},{"a":2}],"c":"a"})"),
        std::string(R"({"a":1,"A":2,"\u00e9":3,"e\u0301":4})"), distinct}) {
    auto value = parse_json_text(fine);
    EXPECT_TRUE(value) << fine.substr(0, 60) << ": " << value.error();
  }

  // The streaming reader, which reads the state files, refuses the same texts the same way,
  // before its reader sees the second name.
  class Keys final : public JsonEvents {
   public:
    std::vector<std::string> seen;
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(std::int64_t) override { return true; }
    bool number_unsigned(std::uint64_t) override { return true; }
    bool number_float(double) override { return true; }
    bool string(std::string&) override { return true; }
    bool key(std::string& name) override {
      seen.push_back(name);
      return true;
    }
    bool start_object() override { return true; }
    bool end_object() override { return true; }
    bool start_array() override { return true; }
    bool end_array() override { return true; }
  };
  Keys keys;
  EXPECT_EQ(read_json_events(R"({"rows":[],"v":1,"rows":[1]})", keys), "duplicate member: rows");
  // seen holds rows and v, so anything a reader built from events before the refusal remains in
  // it.
  EXPECT_EQ(keys.seen, (std::vector<std::string>{"rows", "v"}));
}

TEST(JsonText, RefusesBadTextWithAClearError) {
  struct Case {
    std::string text;
    std::string error;
  };
  // Offsets count from 0 and point where reading failed: in [1,] byte 3 is the ']' after the
  // comma. A cut literal such as tru is reported at its first byte.
  const Case cases[] = {
      {"", "invalid JSON at byte 0: unexpected end of text"},
      {"{", "invalid JSON at byte 1: expected a member name"},
      {"[1,]", "invalid JSON at byte 3: unexpected character"},
      {"[1 2]", "invalid JSON at byte 3: expected ','"},
      {R"({"a" 1})", "invalid JSON at byte 5: expected ':'"},
      {"{} x", "invalid JSON at byte 3: unexpected text after the value"},
      {"01", "invalid JSON at byte 1: unexpected text after the value"},
      {"-", "invalid JSON at byte 1: invalid number"},
      {"1.", "invalid JSON at byte 2: invalid number"},
      {"tru", "invalid JSON at byte 0: unexpected character"},
      {"\"a", "invalid JSON at byte 2: unterminated string"},
      {"\"a\nb\"", "invalid JSON at byte 2: control character in string"},
      {R"("\x")", "invalid JSON at byte 2: invalid escape"},
      {R"("\u12")", "invalid JSON at byte 3: invalid \\u escape"},
      {"\"\xff\"", "invalid JSON at byte 1: invalid UTF-8 in string"},
      {std::string(513, '[') + std::string(513, ']'),
       "invalid JSON at byte 512: nested deeper than the limit of 512 levels"},
  };
  for (const Case& c : cases) {
    auto value = parse_json_text(c.text);
    ASSERT_FALSE(value) << c.text;
    EXPECT_EQ(value.error(), c.error) << c.text;
  }
  // 512 levels parse, while 513 fail at byte 512, the 513th '['.
  EXPECT_TRUE(parse_json_text(std::string(512, '[') + std::string(512, ']')));
}

TEST(JsonText, DeepInputNeverReachesTheStack) {
  // Far deeper than any stack could recurse: refused at the limit, and a reader with a
  // larger limit walks it iteratively.
  const std::string deep =
      R"({"args":)" + std::string(200000, '[') + std::string(200000, ']') + "}";
  EXPECT_FALSE(parse_json_text(deep));

  // Tracks how many containers are open and the most at once; the outer object adds one, so
  // 200,000 arrays reach 200,001.
  class Counter final : public JsonEvents {
   public:
    std::size_t deepest = 0, open = 0;
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(std::int64_t) override { return true; }
    bool number_unsigned(std::uint64_t) override { return true; }
    bool number_float(double) override { return true; }
    bool string(std::string&) override { return true; }
    bool key(std::string&) override { return true; }
    bool start_object() override { return enter(); }
    bool end_object() override { return leave(); }
    bool start_array() override { return enter(); }
    bool end_array() override { return leave(); }

   private:
    bool enter() {
      deepest = std::max(deepest, ++open);
      return true;
    }
    bool leave() {
      --open;
      return true;
    }
  } counter;
  // The third argument raises the depth limit above the input. An empty result means success, and
  // open returning to 0 shows every start met its end.
  EXPECT_EQ(read_json_events(deep, counter, 1000000), "");
  EXPECT_EQ(counter.deepest, 200001u);
  EXPECT_EQ(counter.open, 0u);
}

}  // namespace
}  // namespace vastmere
