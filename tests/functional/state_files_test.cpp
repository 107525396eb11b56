// Whole-file reads, crash-safe replacement, the start-up clean-up of interrupted writes,
// and the baseline file built on them, against real files in a private data directory.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/resource.h>
#endif

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

#include "core/abandoned_temporaries.h"
#include "platform/state_files.h"
#include "scan/baseline.h"
#include "support/data_home.h"
#include "support/file_contents.h"
#include "support/shared_data_home.h"
#include "support/state_file_rules.h"
#include "support/temp_tree.h"

namespace vastmere {
namespace {

namespace fs = std::filesystem;
using testing::kTreeHasPermissionBits;

// The state-file calls with a path of either style (std::filesystem::path is not a
// std::string on Windows).
Expected<std::optional<std::string>> read_file(const fs::path& path, std::uint64_t max_bytes) {
  // Narrows the path with path::string(), because the platform call takes a std::string and, on
  // Windows, fs::path does not convert to one implicitly.
  return platform::read_file(path.string(), max_bytes);
}
// These tests only check the Expected for success or failure; the bool it carries is never
// examined.
Expected<bool> write_file_atomic(const fs::path& path, std::string_view contents) {
  return platform::write_file_atomic(path.string(), contents);
}
// A symbolic link at `at`; false when the system made none (Wine's CreateSymbolicLinkW
// reports success and makes nothing).
bool made_link(const fs::path& target, const fs::path& at) {
  // The result of make_symlink is not relied on. The name is checked afresh, so a call that
  // reports success but made nothing gives false, and the caller skips.
  testing::make_symlink(target, at);
  return testing::is_symbolic_link(at.string());
}

constexpr const char* kNoLinks =
    "no symbolic link was made (Wine's CreateSymbolicLinkW makes none)";

class StateFilesTest : public testing::DataHomeTest {
 protected:
  // Collects the bare names of direct entries only, without recursing, so a temporary left beside
  // a state file shows up as an extra name. A set makes the comparison independent of directory
  // order.
  std::set<std::string> names_in(const fs::path& dir) const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }
};

TEST_F(StateFilesTest, ReadsWholeFilesUpToTheLimit) {
  const fs::path file = scratch() / "f";
  // The explicit length keeps the embedded NUL, so all ten bytes must come back and the read may
  // not stop at the zero byte.
  const std::string text("ten\0bytes!", 10);
  put(file, text);
  // A limit equal to the file size is allowed: 10 bytes read with a limit of 10 succeeds.
  auto exact = read_file(file, 10);
  ASSERT_TRUE(exact) << exact.error();
  ASSERT_TRUE(exact->has_value());
  EXPECT_EQ(**exact, text);

  // One byte under the size fails with a message instead of returning a truncated prefix.
  auto over = read_file(file, 9);
  ASSERT_FALSE(over);
  EXPECT_FALSE(over.error().empty());

  put(file, "");
  // A zero limit still reads an empty file and yields an engaged optional holding "", not the
  // no-file result.
  auto empty = read_file(file, 0);
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(empty->value(), "");
}

TEST_F(StateFilesTest, ReadsNothingForAMissingFileAndFailsForADirectory) {
  // Both a missing file and a path under a missing directory succeed with an empty optional:
  // absence is not an error.
  for (const fs::path& missing : {scratch() / "none", scratch() / "none" / "deeper"}) {
    auto result = read_file(missing, 100);
    ASSERT_TRUE(result) << missing << ": " << result.error();
    EXPECT_FALSE(result->has_value()) << missing;
  }
  put(scratch() / "file", "x");
  // A path that runs through a regular file is likewise treated as absent, not as a failure.
  auto below_file = read_file(scratch() / "file" / "child", 100);
  ASSERT_TRUE(below_file) << below_file.error();
  EXPECT_FALSE(below_file->has_value());

  // A directory at the path is an error, reported with a fixed text.
  auto directory = read_file(scratch(), 100);
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.error(), testing::kReadOfADirectoryText);
}

TEST_F(StateFilesTest, ReplacesContentAndLeavesNoTemporaryFile) {
  const fs::path file = scratch() / "state.json";
  ASSERT_TRUE(write_file_atomic(file, "first version, longer"));
  EXPECT_EQ(contents(file), "first version, longer");
  if (kTreeHasPermissionBits) {
    // A newly created state file is readable and writable by the owner only.
    EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    // Adds group read so that the next write can show the replacement does not inherit the wider
    // mode.
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  }

  ASSERT_TRUE(write_file_atomic(file, std::string("se\0cond", 7)));
  EXPECT_EQ(contents(file), std::string("se\0cond", 7));
  // State files are the user's alone, whatever an older file allowed.
  if (kTreeHasPermissionBits) {
    EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  }
  // Only the target name remains, so a successful replace leaves no temporary file.
  EXPECT_EQ(names_in(scratch()), (std::set<std::string>{"state.json"}));

  // An empty write leaves a zero-length file, not a missing one.
  ASSERT_TRUE(write_file_atomic(file, ""));
  EXPECT_EQ(fs::file_size(file), 0u);
}

TEST_F(StateFilesTest, WriteFailuresLeaveNothingBehind) {
  // A missing parent directory fails with ENOENT (Windows error 3) and is not created.
  auto missing = write_file_atomic(scratch() / "no-dir" / "state.json", "x");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), testing::system_error_text(ENOENT, 3 /* ERROR_PATH_NOT_FOUND */));
  EXPECT_FALSE(fs::exists(scratch() / "no-dir"));

  // The rename over a directory fails after the text was written: the temporary goes.
  put(scratch() / "taken" / "inside", "kept");
  auto over_directory = write_file_atomic(scratch() / "taken", "x");
  ASSERT_FALSE(over_directory);
  EXPECT_EQ(over_directory.error(),
            testing::system_error_text(EISDIR, 5 /* ERROR_ACCESS_DENIED */));
  // Only "taken" remains, which shows the temporary written before the failed rename was removed.
  EXPECT_EQ(names_in(scratch()), (std::set<std::string>{"taken"}));
  EXPECT_EQ(contents(scratch() / "taken" / "inside"), "kept");
}

TEST_F(StateFilesTest, ALinkInAStateFilesPlaceIsNeitherReadNorWrittenThrough) {
  const fs::path file = scratch() / "state.json";
  const fs::path outside = scratch() / "outside.json";
  const fs::path missing = scratch() / "missing.json";
  // Runs once with a link to an existing file and once with a dangling link. Each round resets
  // outside.json and state.json first.
  for (const fs::path& target : {outside, missing}) {
    SCOPED_TRACE(target);
    put(outside, "outside");
    if (kTreeHasPermissionBits) {
      // A world-readable target mode would show up in the mode check below if a new file copied
      // it.
      fs::permissions(outside, fs::perms::owner_read | fs::perms::owner_write |
                                   fs::perms::group_read | fs::perms::others_read);
    }
    fs::remove(file);
    if (!made_link(target, file)) GTEST_SKIP() << kNoLinks;

    // Reading through the link is refused with an error rather than reported as a missing file.
    auto read = read_file(file, 100);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), "a symbolic link, not followed");

    ASSERT_TRUE(write_file_atomic(file, "inside"));
    // symlink_status looks at the name itself, so this shows the link was replaced by a regular
    // file.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file)));
    EXPECT_EQ(contents(file), "inside");
    // The new file is private, as any new state file: it borrows no mode from the target.
    if (kTreeHasPermissionBits) {
      EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    }
    EXPECT_EQ(contents(outside), "outside");
    // In the dangling case, writing did not create the link's target.
    EXPECT_FALSE(fs::exists(missing));
    EXPECT_EQ(names_in(scratch()), (std::set<std::string>{"outside.json", "state.json"}));
  }
}

TEST_F(StateFilesTest, StartUpRemovesOnlyAbandonedTemporaries) {
  const fs::path outside = scratch() / "outside.json";
  put(outside, "outside");
  // Each name is a dot, one of the state file names, ".tmp-", then exactly six letters or digits;
  // every one is expected to be removed.
  const std::set<std::string> abandoned = {
      ".scan-cache.json.tmp-a1B2c3",    ".scan-cache.prev.json.tmp-ZZZZZZ",
      ".scan-baseline.json.tmp-000000", ".ai-channel.json.tmp-Qq9Qq9",
      ".ai-proposal.json.tmp-abcdef",
  };
  for (const std::string& name : abandoned) put(data_dir() / name, "half written");
  // The name matches the pattern, so the link goes but its target stays, as the check on
  // outside.json shows.
  const std::string abandoned_link = ".ai-proposal.json.tmp-LiNk00";  // only the link goes
  // Records whether the link really exists, so the expected count adds one only then.
  const bool linked = made_link(outside, data_dir() / abandoned_link);

  const std::set<std::string> kept = {
      "scan-cache.json",
      "current.log",
      ".scan-cache.json.tmp-",
      ".scan-cache.json.tmp-ab",
      "..tmp-abcdef",
      "scan-cache.json.tmp-abcdef",       // not hidden
      ".scan-cache.json.tmp-abcde",       // five random characters
      ".scan-cache.json.tmp-abcdefg",     // seven
      ".scan-cache.json.tmp-abc-ef",      // not from the random alphabet
      ".scan-cache.json.tmp-abcdef.bak",  // something else's file
      ".notes.json.tmp-abcdef",           // not one of the state files
  };
  for (const std::string& name : kept) put(data_dir() / name, "keep");
  const std::string directory = ".scan-baseline.json.tmp-dir000";
  // A directory with a matching name survives with its contents; only files and links are counted
  // as removed.
  fs::create_directories(data_dir() / directory / "inside");
  // Only the top level of the data directory is cleaned, so a matching name inside logs stays.
  put(data_dir() / "logs" / ".scan-cache.json.tmp-abcdef", "keep");  // not the data directory

  // A write that is still running holds its temporary file locked.
  const std::string running = ".scan-cache.json.tmp-Run000";
  put(data_dir() / running, "being written");
  testing::HeldFile held(data_dir() / running);
  // Asserting the hold first means the running temporary cannot survive merely because locking
  // failed.
  ASSERT_TRUE(held.held());

  // Expects the five abandoned files, plus one when the link exists: 5 or 6.
  EXPECT_EQ(remove_abandoned_temporaries(), abandoned.size() + (linked ? 1 : 0));
  // Released only after the removal pass, so the lock covers the whole pass.
  held.release();

  std::set<std::string> expected = kept;
  // The survivors are the kept names, the matching directory, the logs directory and the held
  // temporary.
  expected.insert({directory, "logs", running});
  EXPECT_EQ(names_in(data_dir()), expected);
  EXPECT_TRUE(fs::exists(data_dir() / directory / "inside"));
  EXPECT_TRUE(fs::exists(data_dir() / "logs" / ".scan-cache.json.tmp-abcdef"));
  EXPECT_EQ(contents(outside), "outside");
}

// A real interruption: the child's write is stopped by the file-size limit's signal part
// way through, which ends the process as a kill would.
class InterruptedWriteTest : public testing::SharedDataHomeTest {
 protected:
  // The data directory is the parent of the shared home's logs directory.
  fs::path data_dir() const { return logs_dir().parent_path(); }
  std::set<std::string> names_in_data_dir() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(data_dir())) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }
};

#ifndef _WIN32
// Writes past a small file-size limit, whose signal ends the process mid-write.
[[noreturn]] void write_until_killed(const fs::path& file) {
  fs::create_directories(file.parent_path());
  // An old version is written first, so the interrupted replacement has something that must
  // survive intact.
  std::ofstream(file) << "previous";
  // A zero core limit stops the killed child from leaving a core file in the tree.
  const rlimit no_core{0, 0};
  // 4096 bytes is the most the child may write; the 1 MiB payload goes past it.
  const rlimit small{4096, 4096};
  ::setrlimit(RLIMIT_CORE, &no_core);
  // Restores the default action, which ends the process. If SIGXFSZ were ignored, the write would
  // only fail with EFBIG and the child would exit normally.
  std::signal(SIGXFSZ, SIG_DFL);
  ::setrlimit(RLIMIT_FSIZE, &small);
  (void)write_file_atomic(file, std::string(1 << 20, 'x'));
  // Reached only if no signal arrived; exit status 0 then fails the KilledBySignal check.
  std::_Exit(0);
}
#endif

TEST_F(InterruptedWriteTest, TheNextStartRemovesWhatAKilledWriteLeft) {
  const fs::path cache = data_dir() / "scan-cache.prev.json";
#ifdef _WIN32
  GTEST_SKIP() << "no file-size limit to end a write part way (RLIMIT_FSIZE and SIGXFSZ)";
#else
  // EXPECT_EXIT runs the function in a child process, so the limits and the signal change never
  // reach the test process.
  EXPECT_EXIT(write_until_killed(cache), ::testing::KilledBySignal(SIGXFSZ), "");
#endif
  const std::set<std::string> left = names_in_data_dir();
  // Expects the old file and the temporary. '.' sorts before 's', so begin() is the temporary.
  ASSERT_EQ(left.size(), 2u);
  const std::string temporary = *left.begin();
  EXPECT_TRUE(temporary.starts_with(".scan-cache.prev.json.tmp-")) << temporary;
  EXPECT_EQ(contents(cache), "previous");

  // Exactly one file is removed: the temporary, which nothing holds once the child is dead.
  EXPECT_EQ(remove_abandoned_temporaries(), 1u);
  EXPECT_EQ(names_in_data_dir(), std::set<std::string>{"scan-cache.prev.json"});
  EXPECT_EQ(contents(cache), "previous");
}

using BaselineFileTest = StateFilesTest;

TEST_F(BaselineFileTest, ALinkedBaselineIsReplacedAndItsTargetKept) {
  const fs::path outside = scratch() / "elsewhere.json";
  // A valid one-row baseline, so an empty load below can only mean the link was refused.
  const std::string outside_text = R"({"v":1,"rows":[["/a",1,2,3]]})";
  put(outside, outside_text);
  fs::create_directories(data_dir());
  if (!made_link(outside, data_dir() / "scan-baseline.json")) GTEST_SKIP() << kNoLinks;
  EXPECT_TRUE(scan::load_baseline().empty());  // not read through the link

  scan::BaselineTable table;
  table["/x"] = scan::BaselineRow{1, 1, 1};
  // Saving replaces the link with a regular file and leaves the linked file's text unchanged.
  scan::save_baseline(table);
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(data_dir() / "scan-baseline.json")));
  EXPECT_EQ(contents(outside), outside_text);
  const scan::BaselineTable loaded = scan::load_baseline();
  // The reload holds only /x, never /a from the linked file.
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_EQ(loaded.count("/x"), 1u);
}

TEST_F(BaselineFileTest, SavesAndLoadsTheTable) {
  EXPECT_TRUE(scan::load_baseline().empty());  // no file yet

  scan::BaselineTable table;
  // The checks below show the field order is size, al, mtime_ms.
  table["/b"] = scan::BaselineRow{1, 4096, 1700000000000};
  // The largest 64-bit value, 2^64−1, must round-trip as an exact integer.
  table["/a"] = scan::BaselineRow{18446744073709551615u, 0, 0};
  scan::save_baseline(table);
  // Rows come out in path order, /a before /b, under version 1.
  EXPECT_EQ(contents(data_dir() / "scan-baseline.json"),
            R"({"v":1,"rows":[["/a",18446744073709551615,0,0],["/b",1,4096,1700000000000]]})");
  EXPECT_EQ(names_in(data_dir()), (std::set<std::string>{"scan-baseline.json"}));

  const scan::BaselineTable loaded = scan::load_baseline();
  ASSERT_EQ(loaded.size(), 2u);
  EXPECT_EQ(loaded.at("/a").size, 18446744073709551615u);
  EXPECT_EQ(loaded.at("/b").al, 4096u);
  EXPECT_EQ(loaded.at("/b").mtime_ms, 1700000000000u);

  // Saving an empty table gives a file that loads as empty.
  scan::save_baseline({});
  EXPECT_TRUE(scan::load_baseline().empty());
}

TEST_F(BaselineFileTest, LoadsNothingFromAFileOverTheLimit) {
  // Valid JSON padded with white space to the limit, then to one byte more.
  const std::string head = R"({"v":1,"rows":[["/a",1,2,3]]})";
  // The padding brings the file to exactly kBaselineMaxBytes, which still loads its one row.
  std::string text = head + std::string(scan::kBaselineMaxBytes - head.size(), ' ');
  put(data_dir() / "scan-baseline.json", text);
  EXPECT_EQ(scan::load_baseline().size(), 1u);

  // One byte over the limit rejects the whole file, not just its tail.
  text.push_back(' ');
  put(data_dir() / "scan-baseline.json", text);
  EXPECT_TRUE(scan::load_baseline().empty());
}

TEST_F(BaselineFileTest, IgnoresAMissingDataDirectory) {
  put(data_dir() / "scan-baseline.json", R"({"v":1,"rows":[["/a",1,2,3]]})");
  // The valid file already in place must now load as nothing.
  break_data_home();
  EXPECT_TRUE(scan::load_baseline().empty());
  scan::BaselineTable table;
  table["/x"] = scan::BaselineRow{1, 1, 1};
  scan::save_baseline(table);  // nowhere to write: silently nothing
  // Scratch gains no entry, so the save created neither a data directory nor a temporary.
  EXPECT_EQ(names_in(scratch()), (std::set<std::string>{"data", "not-a-directory"}));
}

}  // namespace
}  // namespace vastmere
