// Whole-file reads, crash-safe replacement, and the baseline file built on them, against
// real files in a private data directory.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "platform/file_system.h"
#include "scan/baseline.h"
#include "support/data_home.h"

namespace vastmere {
namespace {

namespace fs = std::filesystem;
using platform::read_file;
using platform::write_file_atomic;

class StateFilesTest : public testing::DataHomeTest {
 protected:
  std::set<std::string> names_in(const fs::path& dir) const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename());
    return names;
  }
};

TEST_F(StateFilesTest, ReadsWholeFilesUpToTheLimit) {
  const fs::path file = scratch() / "f";
  const std::string text("ten\0bytes!", 10);
  put(file, text);
  auto exact = read_file(file, 10);
  ASSERT_TRUE(exact) << exact.error();
  ASSERT_TRUE(exact->has_value());
  EXPECT_EQ(**exact, text);

  auto over = read_file(file, 9);
  ASSERT_FALSE(over);
  EXPECT_FALSE(over.error().empty());

  put(file, "");
  auto empty = read_file(file, 0);
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(empty->value(), "");
}

TEST_F(StateFilesTest, ReadsNothingForAMissingFileAndFailsForADirectory) {
  for (const fs::path& missing : {scratch() / "none", scratch() / "none" / "deeper"}) {
    auto result = read_file(missing, 100);
    ASSERT_TRUE(result) << missing << ": " << result.error();
    EXPECT_FALSE(result->has_value()) << missing;
  }
  put(scratch() / "file", "x");
  auto below_file = read_file(scratch() / "file" / "child", 100);
  ASSERT_TRUE(below_file) << below_file.error();
  EXPECT_FALSE(below_file->has_value());

  auto directory = read_file(scratch(), 100);
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.error(), "Is a directory");
}

TEST_F(StateFilesTest, ReplacesContentAndLeavesNoTemporaryFile) {
  const fs::path file = scratch() / "state.json";
  ASSERT_TRUE(write_file_atomic(file, "first version, longer"));
  EXPECT_EQ(contents(file), "first version, longer");
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

  ASSERT_TRUE(write_file_atomic(file, std::string("se\0cond", 7)));
  EXPECT_EQ(contents(file), std::string("se\0cond", 7));
  EXPECT_EQ(fs::status(file).permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(names_in(scratch()), (std::set<std::string>{"state.json"}));

  ASSERT_TRUE(write_file_atomic(file, ""));
  EXPECT_EQ(fs::file_size(file), 0u);
}

TEST_F(StateFilesTest, WriteFailuresLeaveNothingBehind) {
  auto missing = write_file_atomic(scratch() / "no-dir" / "state.json", "x");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory");
  EXPECT_FALSE(fs::exists(scratch() / "no-dir"));

  // The rename over a directory fails after the text was written: the temporary goes.
  put(scratch() / "taken" / "inside", "kept");
  auto over_directory = write_file_atomic(scratch() / "taken", "x");
  ASSERT_FALSE(over_directory);
  EXPECT_EQ(over_directory.error(), "Is a directory");
  EXPECT_EQ(names_in(scratch()), (std::set<std::string>{"taken"}));
  EXPECT_EQ(contents(scratch() / "taken" / "inside"), "kept");
}

using BaselineFileTest = StateFilesTest;

TEST_F(BaselineFileTest, SavesAndLoadsTheTable) {
  EXPECT_TRUE(scan::load_baseline().empty());  // no file yet

  scan::BaselineTable table;
  table["/b"] = scan::BaselineRow{1, 4096, 1700000000000};
  table["/a"] = scan::BaselineRow{18446744073709551615u, 0, 0};
  scan::save_baseline(table);
  EXPECT_EQ(contents(data_dir() / "scan-baseline.json"),
            R"({"v":1,"rows":[["/a",18446744073709551615,0,0],["/b",1,4096,1700000000000]]})");
  EXPECT_EQ(names_in(data_dir()), (std::set<std::string>{"scan-baseline.json"}));

  const scan::BaselineTable loaded = scan::load_baseline();
  ASSERT_EQ(loaded.size(), 2u);
  EXPECT_EQ(loaded.at("/a").size, 18446744073709551615u);
  EXPECT_EQ(loaded.at("/b").al, 4096u);
  EXPECT_EQ(loaded.at("/b").mtime_ms, 1700000000000u);

  scan::save_baseline({});
  EXPECT_TRUE(scan::load_baseline().empty());
}

TEST_F(BaselineFileTest, LoadsNothingFromAFileOverTheLimit) {
  // Valid JSON padded with white space to the limit, then to one byte more.
  const std::string head = R"({"v":1,"rows":[["/a",1,2,3]]})";
  std::string text = head + std::string(scan::kBaselineMaxBytes - head.size(), ' ');
  put(data_dir() / "scan-baseline.json", text);
  EXPECT_EQ(scan::load_baseline().size(), 1u);

  text.push_back(' ');
  put(data_dir() / "scan-baseline.json", text);
  EXPECT_TRUE(scan::load_baseline().empty());
}

TEST_F(BaselineFileTest, IgnoresAMissingDataDirectory) {
  put(data_dir() / "scan-baseline.json", R"({"v":1,"rows":[["/a",1,2,3]]})");
  break_data_home();
  EXPECT_TRUE(scan::load_baseline().empty());
  scan::BaselineTable table;
  table["/x"] = scan::BaselineRow{1, 1, 1};
  scan::save_baseline(table);  // nowhere to write: silently nothing
  EXPECT_EQ(names_in(scratch()), (std::set<std::string>{"data", "not-a-directory"}));
}

}  // namespace
}  // namespace vastmere
