/*
 * Tests the baseline table's text form and its ordered lookups. parse_baseline is fed documents
 * whose rows are well formed, mistyped or out of range, and it must keep exactly the good rows.
 * serialize_baseline must write compact rows in byte order that read back to the same table.
 * BaselineTable's below() and from_sorted_runs() are checked for subtree ranges and merged order.
 * rows_of flattens a table into a std::map of arrays so any two tables compare with plain ==.
 */
#include "scan/baseline.h"

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace vastmere::scan {
namespace {

using Rows = std::map<std::string, std::array<std::uint64_t, 3>>;

// Copies each row's fields in the order size, al, mtime_ms into a map keyed by path, so a parsed
// table compares directly against a Rows literal.
Rows rows_of(const BaselineTable& table) {
  Rows rows;
  for (const auto& [path, row] : table) rows[path] = {row.size, row.al, row.mtime_ms};
  return rows;
}

// Callers supply the commas between rows: document(R"(["/a",1,2,3])") gives
// {"v":1,"rows":[["/a",1,2,3]]}.
std::string document(const std::string& rows) { return R"({"v":1,"rows":[)" + rows + "]}"; }

struct ParseCase {
  const char* what;
  std::string text;
  Rows expected;
};

TEST(BaselineParse, KeepsOnlyWellFormedRows) {
  // The good row follows each bad one. A case passes only if the bad row alone is dropped and
  // parsing goes on; refusing the whole document would give {} instead of ok.
  const std::string good = R"(["/ok",1,2,3])";
  const Rows ok = {{"/ok", {1, 2, 3}}};
  // An expected ok means the row was skipped; an expected {} means the whole document was refused.
  // Numbers must be plain non-negative integers within 64 bits, so 1.0, 1e3 and -0 are rejected.
  const ParseCase cases[] = {
      {"valid rows",
       document(R"(["/a",10,4096,1700000000000],["/b",0,0,0])"),
       {{"/a", {10, 4096, 1700000000000}}, {"/b", {0, 0, 0}}}},
      {"largest 64-bit values",
       document(R"(["/m",18446744073709551615,0,18446744073709551615])"),
       {{"/m", {18446744073709551615u, 0, 18446744073709551615u}}}},
      {"number beyond 64 bits", document(R"(["/x",18446744073709551616,0,0],)" + good), ok},
      {"huge number", document(R"(["/x",1,123456789012345678901234567890,0],)" + good), ok},
      {"negative", document(R"(["/x",-1,0,0],)" + good), ok},
      {"negative zero", document(R"(["/x",0,-0,0],)" + good), ok},
      {"fraction", document(R"(["/x",1.5,0,0],)" + good), ok},
      {"whole float", document(R"(["/x",1.0,0,0],)" + good), ok},
      {"exponent", document(R"(["/x",0,0,1e3],)" + good), ok},
      {"three elements", document(R"(["/x",1,2],)" + good), ok},
      {"five elements", document(R"(["/x",1,2,3,4],)" + good), ok},
      {"empty row", document("[]," + good), ok},
      {"number path", document(R"([7,1,2,3],)" + good), ok},
      {"null path", document(R"([null,1,2,3],)" + good), ok},
      {"array path", document(R"([["/x"],1,2,3],)" + good), ok},
      {"string number", document(R"(["/x","1",2,3],)" + good), ok},
      {"boolean number", document(R"(["/x",1,true,3],)" + good), ok},
      {"nested container number", document(R"(["/x",1,2,{"a":[3]}],)" + good), ok},
      {"rows that are not arrays", document(R"("row",5,null,{"p":["/x",1,2,3]},)" + good), ok},
      {"later duplicate replaces", document(R"(["/d",1,1,1],["/d",2,2,2])"), {{"/d", {2, 2, 2}}}},
      {"version not checked", R"({"v":99,"rows":[)" + good + "]}", ok},
      {"no version, rows first", R"({"rows":[)" + good + R"(],"extra":{"rows":[]}})", ok},
      {"rows of another member ignored", R"({"other":[["/x",1,2,3]],"rows":[)" + good + "]}", ok},
      {"a repeated rows member refuses the file",
       R"({"rows":[["/x",1,2,3]],"rows":[)" + good + "]}",
       {}},
      {"rows not an array", R"({"v":1,"rows":{"/x":[1,2,3]}})", {}},
      {"no rows", R"({"v":1})", {}},
      {"top level array", "[" + good + "]", {}},
      {"top level string", R"("rows")", {}},
      {"empty text", "", {}},
      {"truncated", document(good).substr(0, 20), {}},
      {"trailing garbage", document(good) + "x", {}},
      {"invalid UTF-8", document("[\"/\xff\",1,2,3]"), {}},
  };
  for (const ParseCase& c : cases) {
    // c.what names the failing case in the message.
    EXPECT_EQ(rows_of(parse_baseline(c.text)), c.expected) << c.what;
  }
}

TEST(BaselineSerialize, WritesCompactRowsInByteOrder) {
  BaselineTable table;
  // Byte order: "Z" < "a", "-" < "/", a prefix before its extensions, UTF-8 after ASCII.
  for (const char* path : {"/\xc3\xa9", "/z", "/a/b", "/a", "/a/", "/a-b", "/Z"}) {
    table[path] = BaselineRow{1, 2, 3};
  }
  // The quote and backslash in the path must come out escaped, and the largest 64-bit size must be
  // written as full digits.
  table["/q\"\\"] = BaselineRow{18446744073709551615u, 0, 1700000000123};
  // No spaces are written, keys follow byte order, and the UTF-8 path is written as raw bytes
  // rather than escaped.
  EXPECT_EQ(serialize_baseline(table),
            R"({"v":1,"rows":[["/Z",1,2,3],["/a",1,2,3],["/a-b",1,2,3],["/a/",1,2,3],)"
            R"(["/a/b",1,2,3],["/q\"\\",18446744073709551615,0,1700000000123],["/z",1,2,3],)"
            "[\"/\xc3\xa9\",1,2,3]]}");
  // Parsing the written text must give back the same rows.
  EXPECT_EQ(rows_of(parse_baseline(serialize_baseline(table))), rows_of(table));
}

TEST(BaselineSerialize, KeepsPathsThatAreNotUtf8ByteForByte) {
  BaselineTable table;
  table["/ok"] = BaselineRow{1, 2, 3};
  // 0xFF cannot begin any UTF-8 sequence, so this path cannot be written as plain JSON text.
  table["/bad\xff"] = BaselineRow{4, 5, 6};
  EXPECT_EQ(serialize_baseline(table), R"({"v":1,"rows":[["/bad\udcff",4,5,6],["/ok",1,2,3]]})");
  // Reading the escape back restores the raw 0xFF byte, so the path survives byte for byte.
  EXPECT_EQ(rows_of(parse_baseline(serialize_baseline(table))), rows_of(table));
  // An empty table still writes the version and an empty rows array.
  EXPECT_EQ(serialize_baseline({}), R"({"v":1,"rows":[]})");
}

TEST(BaselineTable, SubtreesAreRunsThatStopAtTheirSiblings) {
  // "-" sorts before "/" and "0" after it: the rows of /a/... lie between /a- and /a0.
  const BaselineTable table = {{"/a0", {}},  {"/a/b/c", {}}, {"/a-b", {}}, {"/a", {}},
                               {"/a/b", {}}, {"/b", {}},     {"/", {}}};
  const auto keys = [](std::span<const BaselineTable::value_type> rows) {
    std::vector<std::string> out;
    for (const auto& row : rows) out.push_back(row.first);
    return out;
  };
  using Keys = std::vector<std::string>;
  // Only keys under "/a/" come back; "/a" itself, "/a-b" and "/a0" are left out.
  EXPECT_EQ(keys(table.below("/a", '/')), (Keys{"/a/b", "/a/b/c"}));
  EXPECT_EQ(keys(table.below("/a/b/c", '/')), Keys{});
  // The root already ends in the separator, so its run holds every key except "/" itself: 6 of the
  // 7 rows.
  EXPECT_EQ(keys(table.below("/", '/')).size(), 6u);
  // A prefix with no rows under it gives an empty span rather than failing.
  EXPECT_EQ(keys(table.below("/missing", '/')), Keys{});
  // With '\\' as the separator, no key here lies under "C:\\x", so the span is empty.
  EXPECT_EQ(keys(table.below("C:\\x", '\\')), Keys{});
}

TEST(BaselineTable, MergesSortedRunsIntoOneOrderedTable) {
  using Rows = BaselineTable::Rows;
  // Each run is sorted on its own. One run is empty, "/c" appears in two runs, and "/a/x" in the
  // last run has to land between "/a" and "/b".
  std::vector<Rows> runs = {{{"/a", {1, 1, 1}}, {"/c", {3, 3, 3}}},
                            {},
                            {{"/b", {2, 2, 2}}, {"/c", {3, 3, 3}}, {"/d", {4, 4, 4}}},
                            {{"/a/x", {5, 5, 5}}}};
  const BaselineTable table = BaselineTable::from_sorted_runs(std::move(runs));
  std::vector<std::string> keys;
  for (const auto& [key, row] : table) keys.push_back(key);
  // The duplicate "/c" appears once, and the merged keys come out in byte order.
  EXPECT_EQ(keys, (std::vector<std::string>{"/a", "/a/x", "/b", "/c", "/d"}));
  EXPECT_EQ(table.at("/d").size, 4u);
  EXPECT_FALSE(table.contains("/e"));
  // at() on a missing key throws std::out_of_range, like std::map's at().
  EXPECT_THROW(table.at("/e"), std::out_of_range);
}

}  // namespace
}  // namespace vastmere::scan
