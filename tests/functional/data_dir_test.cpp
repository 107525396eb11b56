/*
 * Checks how the data directory is found and made, then runs the real program against a temporary
 * data home. The first tests call data_directory() and logs_directory() directly with the
 * data-home variable pointed at a fresh folder, and also at a plain file so that creation fails.
 * The rest start the program through the shell. They check that a start makes every entry under
 * the data directory its owner's alone, and that an entry owned by another user stops the start.
 */
#include "core/data_dir.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "support/environment.h"
#include "support/file_contents.h"

namespace vastmere {
namespace {

class DataDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The random seed and the test's name give each test its own folder. Removing it first clears
    // anything a run with the same seed left behind.
    base_ = std::filesystem::temp_directory_path() /
            ("vastmere-data-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
             "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(base_);
    std::filesystem::create_directories(base_);
    // An empty optional means the variable was unset, so TearDown unsets it again rather than
    // leaving the test's value in place.
    saved_ = testing::get_env(testing::kDataHomeVariable);
  }
  void TearDown() override {
    if (saved_) {
      testing::set_env(testing::kDataHomeVariable, *saved_);
    } else {
      testing::unset_env(testing::kDataHomeVariable);
    }
    std::filesystem::remove_all(base_);
  }

  std::filesystem::path base_;
  std::optional<std::string> saved_;
};

TEST_F(DataDirTest, CreatesTheDirectoryWithItsParents) {
  const auto home = base_ / "a" / "b";
  testing::set_env(testing::kDataHomeVariable, home.string());
  auto dir = data_directory();
  ASSERT_TRUE(dir) << dir.error();
  // Neither "a" nor "b" exists beforehand, so this also shows that missing parents are created on
  // the way to the app folder.
  EXPECT_EQ(*dir, (home / "com.vastmere.app").string());
  EXPECT_TRUE(std::filesystem::is_directory(*dir));
  auto logs = logs_directory();
  ASSERT_TRUE(logs) << logs.error();
  EXPECT_TRUE(std::filesystem::is_directory(home / "com.vastmere.app" / "logs"));
}

TEST_F(DataDirTest, ReportsACreationFailureWithTheSystemText) {
  const auto file = base_ / "plain-file";
  // A plain file standing where the data home should be makes directory creation fail, because a
  // path under it cannot be a directory.
  std::ofstream(file) << "x";
  testing::set_env(testing::kDataHomeVariable, file.string());
  auto dir = data_directory();
  ASSERT_FALSE(dir);
#ifdef _WIN32
  // The system's text is Windows' own (and in the system's language).
  const std::string prefix = "无法创建数据目录：";
  EXPECT_TRUE(dir.error().starts_with(prefix)) << dir.error();
  EXPECT_GT(dir.error().size(), prefix.size()) << dir.error();
#else
  // Off Windows, the message is the fixed prefix followed by the system's own text for that
  // failure.
  EXPECT_EQ(dir.error(), "无法创建数据目录：Not a directory");
#endif
}

#ifndef _WIN32
// The data directory holds the AI channel's secret and what the program knows of the
// user's disks, so the real program keeps it to its user before anything else runs.
class DataDirStartTest : public DataDirTest {
 protected:
  std::filesystem::path data() const { return base_ / "home" / "com.vastmere.app"; }

  struct Outcome {
    int status = -1;
    std::string err;
  };
  // Runs the program with `args` on the test's data home; a run that does not end by itself
  // within a few seconds is ended and counts as no exit status.
  Outcome run(const std::string& args) const {
    const std::string err = (base_ / "stderr").string();
    std::filesystem::create_directories(base_ / "tree");
    // DISPLAY is emptied so no desktop is reached. timeout sends SIGKILL after 20 seconds, and a
    // killed run fails WIFEXITED, so its status becomes -1.
    const std::string command = "XDG_DATA_HOME='" + (base_ / "home").string() +
                                "' DISPLAY= timeout -s KILL 20 '" VASTMERE_PROGRAM "' " + args +
                                " >/dev/null 2>'" + err + "' </dev/null";
    const int raw = std::system(command.c_str());
    Outcome outcome;
    outcome.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    outcome.err = testing::read_all(err);
    return outcome;
  }
  std::string scan() const { return "scan '" + (base_ / "tree").string() + "'"; }

  static unsigned mode_of(const std::filesystem::path& path) {
    struct stat st {};
    // lstat reports on a link itself rather than its target. A failure returns 01000000, which
    // lies outside the 07777 mask, so a missing path matches no wanted mode.
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 01000000;
  }
  static void make(const std::filesystem::path& path, unsigned mode, bool directory = false) {
    // A file's parent folders are made first. chmod comes last, so even mode 0, as on "empty", is
    // applied after the entry exists.
    std::filesystem::create_directories(directory ? path : path.parent_path());
    if (!directory) std::ofstream(path) << "x";
    ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
  }
};

TEST_F(DataDirStartTest, AStartMakesTheDataDirectoryAndItsFilesTheOwnersAlone) {
  const auto outside = base_ / "outside.txt";
  make(outside, 0644);
  struct Entry {
    std::filesystem::path path;
    unsigned planted;
    bool directory;
    unsigned wanted;
  };
  const Entry entries[] = {
      {data(), 0777, true, 0700},
      {data() / "logs", 0755, true, 0700},
      {data() / "logs" / "current.log", 0644, false, 0600},
      {data() / "logs" / "prev-1.log", 0666, false, 0600},
      {data() / "ai-channel.json", 0644, false, 0600},
      {data() / "scan-cache.json", 0604, false, 0600},
      {data() / "migration" / "journal.json", 0444, false, 0600},
      {data() / "migration", 0500, true, 0700},
      {data() / "empty", 0, true, 0700},
  };
  for (const Entry& e : entries) make(e.path, e.planted, e.directory);
  // A link inside the data directory pointing outside it. The check below shows that tightening
  // modes does not follow links.
  std::filesystem::create_symlink(outside, data() / "link.txt");

  const Outcome outcome = run(scan());
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  for (const Entry& e : entries) EXPECT_EQ(mode_of(e.path), e.wanted) << e.path;
  EXPECT_EQ(mode_of(outside), 0644u) << "a link's target is not the data directory's";
  EXPECT_EQ(testing::read_all((data() / "ai-channel.json").string()), "x") << "contents kept";
}

TEST_F(DataDirStartTest, AnEntryOfAnotherUserRefusesTheStart) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
  // 65534 is only the uid the files are given, and the error text must show it.
  constexpr uid_t kNobody = 65534;
  struct Case {
    const char* what;
    std::filesystem::path foreign;  // made and given to another user
    bool directory;
    std::string args;
  };
  const Case cases[] = {
      {"the data directory", data(), true, scan()},
      {"the session log", data() / "logs" / "current.log", false, "serve --no-open --port 0"},
      {"the token file", data() / "ai-channel.json", false, "serve --no-open --port 0"},
      {"a folder deep inside", data() / "a" / "b", true, scan()},
  };
  for (const Case& c : cases) {
    // Each case starts from an empty home, so an entry handed away in one case cannot affect the
    // next.
    std::filesystem::remove_all(base_ / "home");
    make(data(), 0700, true);
    make(data() / "scan-cache.json", 0644);
    make(c.foreign, c.directory ? 0755 : 0644, c.directory);
    ASSERT_EQ(::chown(c.foreign.c_str(), kNobody, kNobody), 0);
    const Outcome outcome = run(c.args);
    EXPECT_EQ(outcome.status, 1) << c.what << "\n" << outcome.err;
    EXPECT_NE(outcome.err.find(c.foreign.string()), std::string::npos) << c.what << outcome.err;
    EXPECT_NE(outcome.err.find("不属于当前用户"), std::string::npos) << c.what << outcome.err;
    EXPECT_NE(outcome.err.find("65534"), std::string::npos) << c.what << outcome.err;
    // No rotated log and an unchanged cache show that the program stopped before writing anything.
    EXPECT_FALSE(std::filesystem::exists(data() / "logs" / "prev-1.log")) << c.what;
    EXPECT_EQ(testing::read_all((data() / "scan-cache.json").string()), "x") << c.what;
  }
  // A link that another user made counts as theirs: its target is not looked at.
  std::filesystem::remove_all(base_ / "home");
  make(data(), 0700, true);
  std::filesystem::create_symlink("/etc/hostname", data() / "planted");
  // lchown changes the owner of the link itself and leaves the file it points to untouched.
  ASSERT_EQ(::lchown((data() / "planted").c_str(), kNobody, kNobody), 0);
  const Outcome linked = run(scan());
  EXPECT_EQ(linked.status, 1) << linked.err;
  EXPECT_NE(linked.err.find((data() / "planted").string()), std::string::npos) << linked.err;
}
#endif

}  // namespace
}  // namespace vastmere
