/*
 * Checks the two listings of scanned sizes that the AI channel serves. tree_reply gives nested
 * JSON with per-directory aggregation, and flat_listing gives sorted text lines. The fixture fills
 * a ScanState with directory sizes and big files, then reads it through read_scan_tables, which
 * hands DirectoryTables to a callback. A TreeQuery of path, depth, min_size, max_lines and
 * separator controls both listings. The expected replies pin down order, thresholds, limits, the
 * item budget and MB rounding exactly.
 */
#include "aichannel/tree_listing.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "app/scan_tables.h"
#include "scan/directory_index.h"
#include "scan/scan_state.h"

namespace vastmere {
namespace {

using aichannel::DirectoryTables;
using aichannel::TreeQuery;

constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr std::uint64_t kGiB = 1024 * kMiB;

class TreeListingTest : public ::testing::Test {
 protected:
  // Replaces any earlier entry for the key and raises dir_sizes_generation with every call.
  void directory(const std::string& key, std::uint64_t size, std::uint64_t al = 0) {
    state_.dir_sizes[key] = {size, al};
    ++state_.dir_sizes_generation;
  }
  void file(const std::string& directory_key, const std::string& name, std::uint64_t size,
            std::uint64_t al = 0) {
    // Files are kept in call order, which decides the order of equal-sized files in a reply.
    state_.big_files[directory_key].push_back({name, size, al});
  }

  // The reply is built inside the callback and copied out, so nothing from the tables is used
  // after read_scan_tables returns.
  Json tree(const TreeQuery& query) {
    Json reply;
    read_scan_tables(state_, [&](const DirectoryTables& tables) {
      reply = aichannel::tree_reply(tables, query);
    });
    return reply;
  }
  std::string flat(const TreeQuery& query) {
    std::string text;
    read_scan_tables(state_, [&](const DirectoryTables& tables) {
      text = aichannel::flat_listing(tables, query);
    });
    return text;
  }

  // gtest makes a new fixture for each test, so every test starts from an empty state.
  scan::ScanState state_;
};

// Member names come back sorted, as the alphabetical expected lists rely on.
std::vector<std::string> member_names(const Json& object) {
  std::vector<std::string> names;
  for (const auto& [name, value] : object.items()) names.push_back(name);
  return names;
}

std::vector<std::string> names_of(const Json& children) {
  std::vector<std::string> names;
  for (const Json& child : children) names.push_back(child["name"].get<std::string>());
  return names;
}

// Splits on newlines and also checks that the text ends with one, so a missing final newline fails
// the test.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  EXPECT_EQ(start, text.size()) << "the last line lacks its newline";
  return lines;
}

// Zero-pads to four digits so that key order and numeric order agree, for example d0009 before
// d0010.
std::string padded(int number) {
  std::string text = std::to_string(number);
  return std::string(4 - text.size(), '0') + text;
}

TEST_F(TreeListingTest, ReplyOfASmallTreeIsExact) {
  directory("/r", 100 * kMiB, 90 * kMiB);
  directory("/r/big", 60 * kMiB, 50 * kMiB);
  directory("/r/big/deep", 30 * kMiB, 30 * kMiB);
  directory("/r/big/tiny", 1 * kMiB, 1 * kMiB);
  directory("/r/small", 2 * kMiB, 2 * kMiB);
  file("/r", "Movie.MKV", 20 * kMiB, 20 * kMiB);

  // big (60 MiB) is listed with deep below it, while tiny (1 MiB) goes into big's agg. small (2
  // MiB) goes into the top agg. Movie.MKV is listed after big with "file":true and an empty path.
  // total 104857600 and rootAl 94371840 are the 100 and 90 MiB of /r.
  const Json reply = tree({.path = "/r", .depth = 2, .min_size = 10 * kMiB});
  const std::string expected =
      R"({"agg":{"n":1,"s":2097152},"children":[)"
      R"({"agg":{"n":1,"s":1048576},"al":52428800,"children":[)"
      R"({"al":31457280,"name":"deep","path":"/r/big/deep","s":31457280}],)"
      R"("name":"big","path":"/r/big","s":62914560},)"
      R"({"al":20971520,"file":true,"name":"Movie.MKV","path":"","s":20971520}],)"
      R"("depth":2,"min":10485760,)"
      R"("note":"children 已展开 depth 层（目录+≥min 的大文件，按大小降序）；<min 的子项聚合成 )"
      R"(agg{n,s}；more=超上限未单列数；truncated=节点预算截断，请用更小的 path/depth )"
      R"(精准下钻；只要大小清单不要层级就加 &flat=1（text/plain，每行「大小MB D|F )"
      R"(路径」，min 支持 100MB/1GB 单位写法）；路径均为小写；监视中的增量变化可能未反映；)"
      R"(受限目录清单见 GET /api/scan 的 denied",)"
      R"("path":"/r","rootAl":94371840,"total":104857600,"truncated":false})";
  EXPECT_EQ(to_json_text(reply), expected);
}

TEST_F(TreeListingTest, PerDirectoryLimitCountsTheRestAsMore) {
  directory("/r", 250 * kGiB);
  for (int i = 0; i < 250; ++i) directory("/r/d" + padded(i), kGiB);
  file("/r", "small", kMiB);

  const Json reply = tree({.path = "/r", .depth = 1, .min_size = 10 * kMiB});
  EXPECT_EQ(member_names(reply),
            (std::vector<std::string>{"agg", "children", "depth", "min", "more", "note", "path",
                                      "rootAl", "total", "truncated"}));
  // At most 200 children are listed per directory, and the other 50 go into "more". All sizes are
  // equal, so key order lists d0000 to d0199. truncated stays false because this cap is not the
  // item budget.
  ASSERT_EQ(reply["children"].size(), 200u);
  EXPECT_EQ(reply["children"][199]["name"], "d0199");
  EXPECT_EQ(reply["more"], 50);
  EXPECT_EQ(reply["agg"], (Json{{"n", 1}, {"s", kMiB}}));
  EXPECT_EQ(reply["truncated"], false);
}

// Counts the listed items and checks that exactly the directories whose walk ran out of
// budget, or had one below, say so.
std::size_t check_budget_marks(const Json& node) {
  std::size_t listed = 0;
  bool cut_below = false;
  for (const Json& child : node.value("children", Json::array())) {
    listed += 1 + check_budget_marks(child);
    cut_below = cut_below || child.contains("truncated");
  }
  // A node counts as cut when it has leftover children or any child is cut, so a budget mark must
  // reach every ancestor of the place it stopped.
  const bool cut = node.contains("more") || cut_below;
  EXPECT_EQ(node.contains("truncated"), cut) << node.value("path", "top");
  if (node.contains("truncated")) {
    EXPECT_EQ(node["truncated"], true);
  }
  return listed;
}

TEST_F(TreeListingTest, BudgetStopsTheWholeReplyAt2000Items) {
  // 10 × 10 × 30 directories: 3110 above the threshold, walked depth first.
  directory("/r", 3110 * kGiB);
  for (int a = 0; a < 10; ++a) {
    const std::string level1 = "/r/a" + padded(a);
    directory(level1, 311 * kGiB);
    for (int b = 0; b < 10; ++b) {
      const std::string level2 = level1 + "/b" + padded(b);
      directory(level2, 31 * kGiB);
      for (int c = 0; c < 30; ++c) directory(level2 + "/c" + padded(c), kGiB);
    }
  }

  const Json reply = tree({.path = "/r", .depth = 8, .min_size = 10 * kMiB});
  EXPECT_EQ(reply["truncated"], true);
  EXPECT_EQ(check_budget_marks(reply), 2000u);

  // Six first-level subtrees of 311 fit (1866), the seventh gets the last 134.
  const Json& children = reply["children"];
  ASSERT_EQ(children.size(), 7u);
  EXPECT_EQ(reply["more"], 3);
  EXPECT_FALSE(children[5].contains("truncated"));
  const Json& seventh = children[6];
  EXPECT_EQ(member_names(seventh),
            (std::vector<std::string>{"al", "children", "more", "name", "path", "s", "truncated"}));
  EXPECT_EQ(seventh["more"], 5);
  // Of the seventh's 134 items, 1 is itself and 4 × 31 = 124 go to b0000 to b0003. That leaves 9:
  // b0004 and 8 of its 30 c's, so 22 are left in "more".
  EXPECT_EQ(seventh["children"][4]["children"].size(), 8u);
  EXPECT_EQ(seventh["children"][4]["more"], 22);
}

TEST_F(TreeListingTest, DepthOneListsLeaves) {
  directory("/r", 10 * kGiB);
  directory("/r/a", 5 * kGiB, 4 * kGiB);
  directory("/r/a/b", 5 * kGiB);
  file("/r/a", "inside", 5 * kGiB);

  // Depth 1 lists /r/a with no children key, although a has both a directory and a file below it.
  const Json leaves = tree({.path = "/r", .depth = 1, .min_size = 0});
  EXPECT_EQ(leaves["children"],
            Json::parse(R"([{"al":4294967296,"name":"a","path":"/r/a","s":5368709120}])"));

  const Json two = tree({.path = "/r", .depth = 2, .min_size = 0});
  // b and inside are both 5 GiB, and the directory comes first on the tie.
  EXPECT_EQ(names_of(two["children"][0]["children"]), (std::vector<std::string>{"b", "inside"}));
  EXPECT_FALSE(two["children"][0]["children"][0].contains("children"));
}

TEST_F(TreeListingTest, ThresholdSplitsListedFromAggregated) {
  const std::uint64_t threshold = 3 * kGiB / 2;
  directory("/r", 10 * kGiB);
  directory("/r/at", threshold);
  directory("/r/below", threshold - 1);
  directory("/r/empty", 0);
  file("/r", "Above.iso", threshold + 1, 7);
  file("/r", "under.bin", 100);

  // The threshold is 1.5 GiB = 1610612736 bytes, and a size equal to it is listed. below
  // (threshold − 1), empty (0) and under.bin (100) are aggregated: n is 3 and s is threshold − 1 +
  // 100. Above.iso leads by its extra byte. No "more" appears because nothing hit the cap.
  const Json reply = tree({.path = "/r", .depth = 3, .min_size = threshold});
  EXPECT_EQ(reply["min"], 1610612736u);
  EXPECT_EQ(names_of(reply["children"]), (std::vector<std::string>{"Above.iso", "at"}));
  EXPECT_EQ(reply["children"][0], Json::parse(R"({"al":7,"file":true,"name":"Above.iso",)"
                                              R"("path":"","s":1610612737})"));
  EXPECT_EQ(reply["agg"], (Json{{"n", 3}, {"s", threshold - 1 + 100}}));
  EXPECT_FALSE(reply.contains("more"));
}

TEST_F(TreeListingTest, EqualSizesKeepDirectoriesFirstInKeyOrderThenFilesInListOrder) {
  directory("/r", 1000);
  directory("/r/b", 100);
  directory("/r/a", 100);
  directory("/r/c", 200);
  file("/r", "z", 100);
  file("/r", "y", 100);
  file("/r", "x", 300);

  const Json reply = tree({.path = "/r", .depth = 1, .min_size = 0});
  // x (300) and c (200) come first by size. Of the 100-byte ties, the directories come before the
  // files: a before b by key, although b was added first, then z before y in list order.
  EXPECT_EQ(names_of(reply["children"]), (std::vector<std::string>{"x", "c", "a", "b", "z", "y"}));
}

TEST_F(TreeListingTest, MissingDirectoryGivesAnEmptyReply) {
  directory("/r", 1000);
  const Json reply = tree({.path = "/gone", .depth = 3, .min_size = 0});
  // An unknown path gives only the header fields, with no agg or children, and both sums are zero.
  EXPECT_EQ(member_names(reply), (std::vector<std::string>{"depth", "min", "note", "path", "rootAl",
                                                           "total", "truncated"}));
  EXPECT_EQ(reply["total"], 0);
  EXPECT_EQ(reply["rootAl"], 0);
  EXPECT_EQ(flat({.path = "/gone", .depth = 3, .min_size = 0}),
            "# /gone 按大小降序 · D=目录 F=文件 · 根合计=0.0MB · depth=3 min=0.0MB · 0 项\n");
}

TEST_F(TreeListingTest, FlatTextIsExact) {
  directory("/r", 5 * kGiB + 1);
  directory("/r/b", 3 * kGiB);
  directory("/r/a", 3 * kGiB);
  directory("/r/a/x", 262144);  // 0.25 MB rounds up
  directory("/r-sibling", 9 * kGiB);
  file("/r", "a.txt", 3 * kGiB);
  file("/r", "tiny", 100);
  file("/r-sibling", "not-mine", 9 * kGiB);

  // min 204800 bytes shows as 0.2MB, and tiny (100) is left out. /r-sibling shares the text prefix
  // "/r" but is not below /r, so neither it nor its file appears. The three 3072.0MB lines come
  // out in path order, with a.txt between the two directories.
  EXPECT_EQ(flat({.path = "/r", .depth = 2, .min_size = 200 * 1024, .max_lines = 100}),
            "# /r 按大小降序 · D=目录 F=文件 · 根合计=5120.0MB · depth=2 min=0.2MB · 4 项\n"
            "3072.0MB  D  /r/a\n"
            "3072.0MB  F  /r/a.txt\n"
            "3072.0MB  D  /r/b\n"
            "0.3MB  D  /r/a/x\n");
}

TEST_F(TreeListingTest, FlatKeepsMaxLinesAndCountsTheRest) {
  directory("/r", 100 * kGiB);
  for (int i = 1; i <= 15; ++i) directory("/r/d" + padded(i), i * kMiB);

  const std::vector<std::string> lines =
      lines_of(flat({.path = "/r", .depth = 1, .min_size = 0, .max_lines = 10}));
  ASSERT_EQ(lines.size(), 12u);
  EXPECT_EQ(lines.front(),
            "# /r 按大小降序 · D=目录 F=文件 · 根合计=102400.0MB · depth=1 min=0.0MB · 15 项");
  EXPECT_EQ(lines[1], "15.0MB  D  /r/d0015");
  EXPECT_EQ(lines[10], "6.0MB  D  /r/d0006");
  EXPECT_EQ(lines.back(), "# （还有 5 项未显示：加大 max、提高 min 或减小 depth）");
}

TEST_F(TreeListingTest, FlatDepthCountsDirectoriesUpToItAndFilesBelowIt) {
  directory("/r", 100 * kGiB);
  directory("/r/a", 10 * kGiB);
  directory("/r/a/b", 9 * kGiB);
  directory("/r/a/b/c", 8 * kGiB);
  directory("/r/a/small", kMiB);
  file("/r", "own", 7 * kGiB);
  file("/r/a", "one", 6 * kGiB);
  file("/r/a/b", "two", 5 * kGiB);
  file("/r/a/b/c", "three", 4 * kGiB);
  file("/r/a/b/c", "little", kMiB);

  const struct {
    int depth;
    std::vector<std::string> paths;
  } cases[] = {
      {1, {"/r/a", "/r/own"}},
      {2, {"/r/a", "/r/a/b", "/r/own", "/r/a/one"}},
      {3, {"/r/a", "/r/a/b", "/r/a/b/c", "/r/own", "/r/a/one", "/r/a/b/two"}},
      {8, {"/r/a", "/r/a/b", "/r/a/b/c", "/r/own", "/r/a/one", "/r/a/b/two", "/r/a/b/c/three"}},
  };
  for (const auto& c : cases) {
    const std::vector<std::string> lines =
        lines_of(flat({.path = "/r", .depth = c.depth, .min_size = 2 * kMiB}));
    std::vector<std::string> paths;
    for (std::size_t i = 1; i < lines.size(); ++i) {
      // Each line is "size  kind  path", so the path starts after the second double space.
      paths.push_back(lines[i].substr(lines[i].find("  ", lines[i].find("  ") + 2) + 2));
    }
    EXPECT_EQ(paths, c.paths) << "depth " << c.depth;
  }
}

TEST_F(TreeListingTest, FlatAtThePosixRoot) {
  directory("/", 10 * kGiB);
  directory("/home", 4 * kGiB);
  directory("/home/me", 4 * kGiB);
  file("/", "swap.img", 2 * kGiB);

  // Child paths at the root are "/home", not "//home".
  EXPECT_EQ(flat({.path = "/", .depth = 1, .min_size = 0}),
            "# / 按大小降序 · D=目录 F=文件 · 根合计=10240.0MB · depth=1 min=0.0MB · 2 项\n"
            "4096.0MB  D  /home\n"
            "2048.0MB  F  /swap.img\n");
  EXPECT_EQ(names_of(tree({.path = "/", .depth = 1, .min_size = 0})["children"]),
            (std::vector<std::string>{"home", "swap.img"}));
}

TEST(TreeListingWindowsKeys, DriveRootAndItsSubtree) {
  scan::ScanState state;
  state.dir_sizes = {{"c:\\", {10 * kGiB, 0}},
                     {"c:\\users", {4 * kGiB, 0}},
                     {"c:\\users\\me", {3 * kGiB, 0}},
                     {"d:\\", {kGiB, 0}}};
  state.big_files["c:\\"].push_back({"pagefile.sys", 2 * kGiB, 0});
  // The index is built with "\" as its separator and refreshed from the state before ScanTables
  // reads both.
  scan::DirectoryIndex index('\\');
  index.refresh(state);
  const aichannel::DirectoryTables& tables = ScanTables(state, index);

  const TreeQuery query{.path = "c:\\", .depth = 2, .min_size = 0, .separator = '\\'};
  const Json reply = aichannel::tree_reply(tables, query);
  EXPECT_EQ(reply["children"][0]["path"], "c:\\users");
  EXPECT_EQ(reply["children"][0]["children"][0]["name"], "me");
  EXPECT_EQ(reply["children"][1]["name"], "pagefile.sys");

  EXPECT_EQ(aichannel::flat_listing(tables, query),
            "# c:\\ 按大小降序 · D=目录 F=文件 · 根合计=10240.0MB · depth=2 min=0.0MB · 3 项\n"
            "4096.0MB  D  c:\\users\n"
            "3072.0MB  D  c:\\users\\me\n"
            "2048.0MB  F  c:\\pagefile.sys\n");
}

TEST(MegabytesText, OneDecimalRoundedHalfAwayFromZero) {
  const struct {
    std::uint64_t bytes;
    const char* text;
  } cases[] = {
      {0, "0.0"},
      {52428, "0.0"},  // 0.04999…
      {52429, "0.1"},  // 0.05000…
      {262143, "0.2"},
      {262144, "0.3"},  // exactly 0.25
      {786432, "0.8"},  // exactly 0.75
      {1048575, "1.0"},
      {1048576, "1.0"},
      {3 * kGiB / 2, "1536.0"},
      {18446744073709551615u, "17592186044416.0"},
  };
  // Bytes are divided by 1048576. The largest uint64 lies just under 2^44 MB and rounds up to
  // 17592186044416.0, so the whole range converts without overflow.
  for (const auto& c : cases) EXPECT_EQ(aichannel::megabytes_text(c.bytes), c.text) << c.bytes;
}

}  // namespace
}  // namespace vastmere
