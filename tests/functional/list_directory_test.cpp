// list_directory on real directories: every entry measured as stat sees it, the cut at the
// cap with the rest summed, hard links counted once (as the scan counted them where it
// remembers), names that are not UTF-8 back to the same file, and the refusals.
#include "scan/list_directory.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <set>
#include <string>
#include <utility>

#include "scan/walker.h"
#include "support/capabilities.h"
#include "support/recording_host.h"
#include "support/temp_tree.h"

namespace vastmere::scan {
namespace {

using vastmere::testing::PermissionChecksEnforced;
using vastmere::testing::TempTree;

struct Stat {
  std::uint64_t size = 0;
  std::uint64_t al = 0;
  std::uint64_t mtime_ms = 0;
  std::pair<std::uint64_t, std::uint64_t> inode;
  bool multi_link = false;
};

Stat stat_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return {static_cast<std::uint64_t>(st.st_size),
          static_cast<std::uint64_t>(st.st_blocks) * 512,
          static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000 +
              static_cast<std::uint64_t>(st.st_mtim.tv_nsec) / 1'000'000,
          {st.st_dev, st.st_ino},
          st.st_nlink > 1};
}

// The sum over every name in a directory as du counts it: an inode of several names once.
std::pair<std::uint64_t, std::uint64_t> stat_sum(const std::string& directory) {
  std::uint64_t size = 0;
  std::uint64_t al = 0;
  std::set<std::pair<std::uint64_t, std::uint64_t>> seen;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    const Stat st = stat_of(entry.path().string());
    if (st.multi_link && !seen.insert(st.inode).second) continue;
    size += st.size;
    al += st.al;
  }
  return {size, al};
}

Json listed(const std::string& path, ScanState& state) {
  auto reply = list_directory_entries(path, state);
  EXPECT_TRUE(reply) << reply.error();
  return reply ? reply.value() : Json::object();
}

TEST(ListDirectory, ListsEveryEntryAsStatMeasuresIt) {
  TempTree tree("list");
  const std::string dir = tree.dir("d");
  for (int i = 0; i < 300; ++i) tree.file("d/f" + std::to_string(i), static_cast<unsigned>(i * 7));
  tree.file("d/sub/inner", 50'000);  // below the listing: never in it
  tree.symlink("/usr", "d/link");
  tree.fifo("d/pipe");
  tree.file("d/hard-a", 20'000);
  tree.hard_link("d/hard-a", "d/hard-b");
  ScanState state;

  const Json reply = listed(dir + "/", state);
  EXPECT_EQ(reply["path"], dir);
  EXPECT_EQ(reply["rest"].dump(), R"({"count":0,"size":0,"al":0})");
  const Json& entries = reply["entries"];
  ASSERT_EQ(entries.size(), 305u);

  std::map<std::string, std::string> kinds;
  std::uint64_t size = 0;
  std::uint64_t al = 0;
  int dups = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Json& e = entries[i];
    const std::string name = e["name"];
    SCOPED_TRACE(name);
    // Members in their documented order.
    std::vector<std::string> keys;
    for (const auto& [key, value] : e.items()) keys.push_back(key);
    std::vector<std::string> expected = {"name", "path", "size", "al", "mtime_ms", "kind"};
    if (e.contains("dup")) expected.push_back("dup");
    EXPECT_EQ(keys, expected);
    EXPECT_EQ(e["path"], dir + "/" + name);
    kinds[name] = e["kind"];
    const Stat st = stat_of(e["path"]);
    EXPECT_EQ(e["mtime_ms"], st.mtime_ms);
    if (e.contains("dup")) {
      ++dups;
      EXPECT_EQ(e["dup"], true);
      EXPECT_EQ(e["size"], 0u);
      EXPECT_EQ(e["al"], 0u);
    } else {
      EXPECT_EQ(e["size"], st.size);
      EXPECT_EQ(e["al"], st.al);
    }
    size += e["size"].get<std::uint64_t>();
    al += e["al"].get<std::uint64_t>();
    if (i > 0) {
      const Json& before = entries[i - 1];
      EXPECT_TRUE(before["size"] > e["size"] ||
                  (before["size"] == e["size"] && before["name"] < e["name"]))
          << "after " << before["name"];
    }
  }
  EXPECT_EQ(std::make_pair(size, al), stat_sum(dir));
  EXPECT_EQ(kinds["sub"], "dir");
  EXPECT_EQ(kinds["link"], "link");
  EXPECT_EQ(kinds["pipe"], "other");
  EXPECT_EQ(kinds["f1"], "file");
  EXPECT_EQ(kinds["hard-a"], "file");
  // One of the two names carries the data: the first that a listing meets.
  EXPECT_EQ(dups, 1);
  EXPECT_EQ(entries[0]["size"], 20'000u);  // a file inside `sub` is not the listing's
  EXPECT_EQ(stat_of(dir + "/link").size, std::string("/usr").size());

  // Listing changes nothing the scan keeps.
  EXPECT_TRUE(state.file_identities.empty());
  EXPECT_TRUE(state.dir_sizes.empty());
}

TEST(ListDirectory, CutsAtTheCapAndSumsTheRest) {
  TempTree tree("cap");
  const std::string dir = tree.dir("many");
  // 5003 names: three of one byte, the others empty; the cut falls among the empty ones,
  // by name.
  for (int i = 0; i < 5003; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "n%05d", i);
    const std::string path = dir + "/" + name;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    if (i % 2000 == 1) {
      ASSERT_EQ(::write(fd, "x", 1), 1);
    }
    ::close(fd);
  }
  ScanState state;
  const Json reply = listed(dir, state);
  const Json& entries = reply["entries"];
  ASSERT_EQ(entries.size(), kListedEntriesMax);
  EXPECT_EQ(entries[0]["name"], "n00001");
  EXPECT_EQ(entries[1]["name"], "n02001");
  EXPECT_EQ(entries[2]["name"], "n04001");
  EXPECT_EQ(entries[3]["name"], "n00000");
  // The three that rank last: the empty ones with the greatest names.
  EXPECT_EQ(entries.back()["name"], "n04999");
  EXPECT_EQ(reply["rest"]["count"], 3u);

  std::uint64_t size = reply["rest"]["size"];
  std::uint64_t al = reply["rest"]["al"];
  for (const Json& e : entries) {
    size += e["size"].get<std::uint64_t>();
    al += e["al"].get<std::uint64_t>();
  }
  EXPECT_EQ(std::make_pair(size, al), stat_sum(dir));
  EXPECT_EQ(size, 3u);
}

// Two names of one file in different directories: after a walk, exactly the name that the
// walk counted carries the data, whichever directory it met first. Without a scan, each
// listing counts its first name.
TEST(ListDirectory, AHardLinkCountsWhereTheScanCountedIt) {
  TempTree tree("links");
  tree.file("a/data", 30'000);
  tree.hard_link("a/data", "b/data");
  tree.hard_link("a/data", "b/again");

  ScanState fresh;
  EXPECT_FALSE(listed(tree.path("a"), fresh)["entries"][0].contains("dup"));
  const Json b_fresh = listed(tree.path("b"), fresh)["entries"];
  EXPECT_NE(b_fresh[0].contains("dup"), b_fresh[1].contains("dup"));

  ScanState scanned;
  WalkPolicy policy;
  policy.paced = false;
  policy.background = false;
  WalkRequest request;
  request.roots = {tree.root()};
  walk(
      scanned, request, [](std::vector<ScanEntry>&&) {}, policy);
  const auto counted = scanned.file_identities.begin()->second;
  ASSERT_EQ(scanned.file_identities.size(), 1u);
  const std::size_t directories = scanned.dir_sizes.size();
  const DirTotals root_totals = scanned.dir_sizes.at(tree.root());

  int carriers = 0;
  for (const char* sub : {"a", "b"}) {
    const Json reply = listed(tree.path(sub), scanned);
    for (const Json& e : reply["entries"]) {
      if (e.contains("dup")) continue;
      ++carriers;
      EXPECT_EQ(*counted, tree.path(sub)) << e["name"];
      EXPECT_EQ(e["size"], 30'000u);
    }
  }
  EXPECT_EQ(carriers, 1);
  EXPECT_EQ(scanned.dir_sizes.size(), directories);
  EXPECT_EQ(scanned.dir_sizes.at(tree.root()).size, root_totals.size);
  EXPECT_EQ(scanned.file_identities.size(), 1u);
}

TEST(ListDirectory, ANameThatIsNotUtf8LeadsBackToItsFile) {
  TempTree tree("bytes");
  const std::string dir = tree.dir("d");
  const std::string name = "caf\xE9 \xFF\xFE.txt";
  std::ofstream(dir + "/" + name) << "exact";
  ScanState state;

  const std::string text = to_json_text(listed(dir, state));
  EXPECT_NE(text.find("caf\\udce9 \\udcff\\udcfe.txt"), std::string::npos) << text;
  // What the page sends back is what it received.
  auto back = parse_json_text(text);
  ASSERT_TRUE(back) << back.error();
  const std::string path = back.value()["entries"][0]["path"];
  EXPECT_EQ(path, dir + "/" + name);
  std::ifstream in(path);
  std::string contents;
  std::getline(in, contents);
  EXPECT_EQ(contents, "exact");
}

TEST(ListDirectory, RefusesWhatIsNoReadableDirectory) {
  TempTree tree("refused");
  const std::string file = tree.file("plain.txt", 3);
  tree.symlink(tree.dir("target"), "link-to-dir");
  tree.file("closed/x", 1);
  tree.chmod("closed", 0);
  tree.file("unsearchable/x", 1);
  tree.chmod("unsearchable", 0400);
  const std::pair<std::string, std::string> cases[] = {
      {file, "不是目录：" + file},
      {tree.path("link-to-dir"), "不是目录：" + tree.path("link-to-dir")},
      {tree.path("missing"), "目录不存在：" + tree.path("missing")},
      {file + "/below", "目录不存在：" + file + "/below"},
      {tree.path("closed"), "无权读取目录：" + tree.path("closed")},
      {tree.path("unsearchable"), "无权读取目录：" + tree.path("unsearchable")},
      {"relative/dir", "目录不存在或不是绝对路径：relative/dir"},
  };
  ScanState state;
  PermissionChecksEnforced as_a_user;
  ASSERT_TRUE(as_a_user.enforced());
  for (const auto& [path, error] : cases) {
    auto reply = list_directory_entries(path, state);
    ASSERT_FALSE(reply) << path;
    EXPECT_EQ(reply.error(), error);
  }
}

TEST(ListDirectory, AnswersThroughTheDispatcherOnThePool) {
  TempTree tree("command");
  tree.file("d/one", 1);
  ScanState state;
  testing::RecordingHost host;
  Dispatcher dispatcher(host);
  register_list_directory_command(dispatcher, state);
  const auto call = [&dispatcher](const std::string& path) {
    std::promise<Reply> promise;
    dispatcher.invoke("list_directory", {{"path", path}},
                      [&promise](const Reply& reply) { promise.set_value(reply); });
    return promise.get_future().get();
  };

  const Reply ok = call(tree.path("d"));
  ASSERT_TRUE(ok.is_ok()) << ok.error_text();
  EXPECT_EQ(ok.value()["entries"][0]["path"], tree.path("d/one"));
  EXPECT_EQ(call(tree.path("d/one")).error_text(), "不是目录：" + tree.path("d/one"));
  // The system would list `d` alone.
  EXPECT_EQ(call(tree.path("d") + std::string(1, '\0') + "/x").error_text(),
            "command list_directory: argument \"path\" is not a usable path: it contains a NUL "
            "character");
}

}  // namespace
}  // namespace vastmere::scan
