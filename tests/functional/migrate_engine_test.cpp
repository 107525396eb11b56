// Migrations on real directories: a rename and a link on one file system, copy, verify,
// switch and link across two (the disk and /dev/shm), and the faults after which every
// original file must still be whole somewhere and a retry must finish the job.
#include "migrate/migrate_engine.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/dispatcher.h"
#include "migrate/migration_journal.h"
#include "support/data_home.h"
#include "support/file_contents.h"
#include "support/immutable_flag.h"
#include "support/migrate_hosts.h"
#include "support/other_volume.h"
#include "support/recording_host.h"
#include "support/temp_tree.h"

namespace vastmere::migrate {
namespace {

using vastmere::testing::call_command;
using vastmere::testing::DataHomeTest;
using vastmere::testing::is_symbolic_link;
using vastmere::testing::OtherVolumeDir;
using vastmere::testing::read_all;
using vastmere::testing::RecordingHost;
using vastmere::testing::set_immutable;
using vastmere::testing::TempTree;
using vastmere::testing::wait_for_migrate_stage;
using vastmere::testing::write_all;

// The stages of the migration's events, in order, progress reports of the copy folded.
std::vector<std::string> stages(RecordingHost& host) {
  std::vector<std::string> out;
  for (const auto& [name, payload] : host.named("migrate-update")) {
    const std::string stage = payload["stage"];
    if (out.empty() || out.back() != stage) out.push_back(stage);
  }
  return out;
}

Json last_update(RecordingHost& host) { return host.named("migrate-update").back().second; }

// A source tree whose every file is remembered with its content, to check afterwards
// that each is whole somewhere.
struct Originals {
  std::map<std::string, std::string> files;  // relative path -> content
  void add(const std::string& root, const std::string& rel, const std::string& data) {
    write_all(root + "/" + rel, data);
    files[rel] = data;
  }
  // Every original is whole in `dir` (read through a link when it is one).
  void expect_all_in(const std::string& dir) const {
    for (const auto& [rel, data] : files) EXPECT_EQ(read_all(dir + "/" + rel), data) << rel;
  }
};

Originals make_tree(const std::string& root) {
  Originals o;
  o.add(root, "docs/report.txt", std::string(120000, 'r'));
  o.add(root, "docs/deep/x/note.md", "note");
  o.add(root, "photo.jpg", std::string(2 << 20, 'p'));
  o.add(root, "empty.txt", "");
  std::filesystem::create_directories(root + "/empty-dir");
  return o;
}

// Each test has a data directory of its own: a migration notes its switch there.
class MigrateEngine : public DataHomeTest {};

TEST_F(MigrateEngine, OnOneFileSystemRenamesAndLinks) {
  TempTree tree("same");
  const std::string src = tree.dir("data/Data");
  const Originals o = make_tree(src);
  const std::string dest_root = tree.dir("archive");
  RecordingHost host;
  MigrateState state;
  run_migration(host, state, src, dest_root);
  EXPECT_EQ(stages(host), (std::vector<std::string>{"switch", "done"}));
  EXPECT_EQ(last_update(host)["message"], "迁移完成（同卷 rename + 符号链接）");
  EXPECT_TRUE(is_symbolic_link(src));
  EXPECT_EQ(std::filesystem::read_symlink(src), dest_root + "/Data");
  o.expect_all_in(dest_root + "/Data");
  o.expect_all_in(src);
}

TEST_F(MigrateEngine, AcrossFileSystemsCopiesVerifiesSwitchesAndLinks) {
  TempTree tree("across");
  OtherVolumeDir other;
  SKIP_WITHOUT_SECOND_DISK(other);
  const std::string src = tree.dir("Data");
  const Originals o = make_tree(src);
  RecordingHost host;
  MigrateState state;
  run_migration(host, state, src, other.path());
  EXPECT_EQ(stages(host), (std::vector<std::string>{"copy", "verify", "switch", "done"}));
  const Json done = last_update(host);
  EXPECT_EQ(done["message"], "迁移完成：原路径已是指向新位置的符号链接");
  EXPECT_EQ(done["files_done"], 4);
  EXPECT_EQ(done["bytes_total"], 120000 + 4 + (2 << 20));
  // The payload's members in their order.
  std::vector<std::string> keys;
  for (const auto& item : done.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"stage", "bytes_done", "bytes_total", "files_done",
                                            "files_total", "current", "locked", "message"}));
  EXPECT_TRUE(is_symbolic_link(src));
  o.expect_all_in(other.path() + "/Data");
  EXPECT_TRUE(std::filesystem::is_directory(other.path() + "/Data/empty-dir"));
}

TEST_F(MigrateEngine, AFileThatWillNotGoLeavesTheSourceInPlaceAndARetryFinishes) {
  TempTree tree("locked");
  OtherVolumeDir other;
  SKIP_WITHOUT_SECOND_DISK(other);
  const std::string src = tree.dir("Data");
  const Originals o = make_tree(src);
  const std::string stuck = src + "/docs/deep/x/note.md";
  if (!set_immutable(stuck, true)) GTEST_SKIP() << "the file system has no immutable flag";
  RecordingHost host;
  MigrateState state;
  run_migration(host, state, src, other.path());
  set_immutable(stuck, false);
  EXPECT_EQ(stages(host).back(), "locked");
  const Json locked = last_update(host)["locked"];
  std::vector<std::string> listed(locked.begin(), locked.end());
  // The file, and each directory that still holds it.
  EXPECT_EQ(listed.size(), 4u);
  EXPECT_NE(listed[0].find(stuck), std::string::npos);
  EXPECT_FALSE(is_symbolic_link(src));
  o.expect_all_in(other.path() + "/Data");

  RecordingHost again;
  run_migration(again, state, src, other.path());
  EXPECT_EQ(stages(again).back(), "done") << to_json_text(last_update(again));
  EXPECT_TRUE(is_symbolic_link(src));
  o.expect_all_in(src);
}

TEST_F(MigrateEngine, ARetryAfterAnEndBetweenRemovalAndLinkMakesTheLink) {
  TempTree tree("unlinked");
  OtherVolumeDir other;
  SKIP_WITHOUT_SECOND_DISK(other);
  const std::string src = tree.dir("Data");
  const Originals o = make_tree(src);
  RecordingHost first;
  MigrateState state;
  run_migration(first, state, src, other.path());
  ASSERT_TRUE(is_symbolic_link(src));
  // As a run that ended right after removing the emptied source leaves it.
  std::filesystem::remove(src);
  MigrationJournal journal = *read_journal();
  journal.active = ActiveMigration{"migrate", src, other.path(), other.path() + "/Data", "switch"};
  journal.finished.clear();
  ASSERT_TRUE(write_journal(journal));

  RecordingHost host;
  Dispatcher dispatcher(host);
  register_migrate_engine_commands(dispatcher, host, state);
  ASSERT_TRUE(call_command(dispatcher, "migrate_start", {{"src", src}, {"destRoot", other.path()}})
                  .is_ok());
  ASSERT_TRUE(wait_for_migrate_stage(host, "done"));
  EXPECT_TRUE(is_symbolic_link(src));
  o.expect_all_in(src);
  EXPECT_FALSE(read_journal()->active);
}

TEST_F(MigrateEngine, APlantedCopyIsCaughtAndTheSourceIsUntouched) {
  TempTree tree("planted");
  OtherVolumeDir other;
  SKIP_WITHOUT_SECOND_DISK(other);
  const std::string src = tree.dir("Data");
  const Originals o = make_tree(src);
  // The same length and time as the source's, other content: a resume keeps it.
  const std::string planted = other.path() + "/Data/docs/report.txt";
  write_all(planted, std::string(120000, 'X'));
  struct stat st {};
  ASSERT_EQ(::stat((src + "/docs/report.txt").c_str(), &st), 0);
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, planted.c_str(), times, 0), 0);

  // Not the engine's own: refused before anything is written.
  RecordingHost refused;
  MigrateState state;
  run_migration(refused, state, src, other.path());
  EXPECT_EQ(last_update(refused)["stage"], "error");
  EXPECT_EQ(last_update(refused)["message"], "目标位置已存在：" + other.path() + "/Data");
  EXPECT_EQ(read_all(planted), std::string(120000, 'X'));

  // Planted into a copy the journal names as this migration's own: a resume keeps it by
  // its length and time, and the verification catches it.
  MigrationJournal journal;
  journal.active = ActiveMigration{"migrate", src, other.path(), other.path() + "/Data", "copy"};
  ASSERT_TRUE(write_journal(journal));
  RecordingHost host;
  run_migration(host, state, src, other.path());
  const Json last = last_update(host);
  EXPECT_EQ(last["stage"], "error");
  EXPECT_EQ(std::string(last["message"]).rfind("校验不一致（源 4 项/", 0), 0u) << last;
  EXPECT_EQ(last["locked"], Json::array({"docs/report.txt（内容不一致）"}));
  EXPECT_FALSE(is_symbolic_link(src));
  o.expect_all_in(src);
}

TEST_F(MigrateEngine, StartAndStopThroughTheCommands) {
  TempTree tree("commands");
  OtherVolumeDir other;
  SKIP_WITHOUT_SECOND_DISK(other);
  const std::string src = tree.dir("Data");
  make_tree(src);
  RecordingHost host;
  MigrateState state;
  Dispatcher dispatcher(host);
  register_migrate_engine_commands(dispatcher, host, state);
  auto call = [&](const std::string& name, Json args) {
    return call_command(dispatcher, name, std::move(args));
  };
  EXPECT_TRUE(call("migrate_stop", Json::object()).is_ok());
  {
    std::lock_guard lock(state.mutex);
    state.busy = true;
  }
  const Json args = {{"src", src}, {"destRoot", other.path()}};
  EXPECT_EQ(call("migrate_start", args).error_text(), "已有迁移在进行");
  {
    std::lock_guard lock(state.mutex);
    state.busy = false;
  }
  EXPECT_EQ(
      call("migrate_start", {{"src", src + "/photo.jpg"}, {"destRoot", other.path()}}).error_text(),
      "源必须是目录");
  ASSERT_TRUE(call("migrate_start", args).is_ok());
  ASSERT_TRUE(wait_for_migrate_stage(host, "done"));
  // The thread clears busy when it ends.
  bool busy = true;
  for (int i = 0; i < 500 && busy; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::lock_guard lock(state.mutex);
    busy = state.busy;
  }
  EXPECT_FALSE(busy);
}

}  // namespace
}  // namespace vastmere::migrate
