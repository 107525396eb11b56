// Migrations that meet faults: a process killed in the middle of each stage, a full
// destination, a source file that may not be read, a thread that cannot start. After each,
// every original file must be whole somewhere, and a retry must finish the job.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "core/dispatcher.h"
#include "core/thread_start.h"
#include "migrate/migrate_engine.h"
#include "migrate/migration_journal.h"
#include "platform/file_copy.h"
#include "support/capabilities.h"
#include "support/data_home.h"
#include "support/file_contents.h"
#include "support/migrate_hosts.h"
#include "support/other_volume.h"
#include "support/recording_host.h"
#include "support/temp_tree.h"

namespace vastmere::migrate {
namespace {

using vastmere::testing::call_command;
using vastmere::testing::DataHomeTest;
using vastmere::testing::FillingHost;
using vastmere::testing::is_symbolic_link;
using vastmere::testing::KillingHost;
using vastmere::testing::LoopDisk;
using vastmere::testing::OtherVolumeDir;
using vastmere::testing::PermissionChecksEnforced;
using vastmere::testing::read_all;
using vastmere::testing::RecordingHost;
using vastmere::testing::TempTree;
using vastmere::testing::wait_for_migrate_stage;
using vastmere::testing::write_all;

// Files of distinct content, enough of them that a copy takes a while.
std::map<std::string, std::string> make_tree(const std::string& root, int count, std::size_t size) {
  std::map<std::string, std::string> files;
  for (int i = 0; i < count; ++i) {
    const std::string rel = "part-" + std::to_string(i / 10) + "/file-" + std::to_string(i);
    std::string data(size, static_cast<char>('a' + i % 26));
    data.replace(0, rel.size(), rel);
    std::filesystem::create_directories(std::filesystem::path(root + "/" + rel).parent_path());
    std::ofstream(root + "/" + rel, std::ios::binary) << data;
    files[rel] = std::move(data);
  }
  return files;
}

// Every original is whole in the source or in the copy (partial copies never count).
void expect_each_whole_somewhere(const std::map<std::string, std::string>& files,
                                 const std::string& src, const std::string& dst) {
  for (const auto& [rel, data] : files) {
    const bool here = read_all(src + "/" + rel) == data;
    const bool there = read_all(dst + "/" + rel) == data;
    EXPECT_TRUE(here || there) << rel;
  }
}

std::string last_stage(RecordingHost& host) {
  return host.named("migrate-update").back().second["stage"];
}

// Files written so far below `dir`, whole or still under their partial names.
int written_files(const std::string& dir) {
  std::error_code ignored;
  int n = 0;
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    if (it->is_regular_file(ignored)) ++n;
  }
  return n;
}

// Nothing but the migrated directory is left beside it: no work directory, no partial copy.
void expect_no_leftovers(const std::string& dest_root) {
  for (const auto& entry : std::filesystem::directory_iterator(dest_root)) {
    const std::string name = entry.path().filename().string();
    EXPECT_TRUE(name == "Data" || name == "lost+found") << name;
  }
}

class MigrateFaults : public DataHomeTest {};

TEST_F(MigrateFaults, AProcessKilledInAnyStageLosesNothingAndARetryFinishes) {
  // The copy is killed from outside once a few files are in place; the later stages by
  // the process itself as it reports them.
  for (const std::string stage : {"copy", "verify", "switch"}) {
    SCOPED_TRACE(stage);
    TempTree tree("killed");
    OtherVolumeDir other;
    SKIP_WITHOUT_SECOND_DISK(other);
    const std::string src = tree.dir("Data");
    const auto files = make_tree(src, 60, 4 << 20);
    const std::string dst = other.path() + "/Data";

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      KillingHost host(stage == "copy" ? "" : stage);
      MigrateState state;
      run_migration(host, state, src, other.path());
      ::_exit(0);  // got through without being killed: the case shows nothing
    }
    if (stage == "copy") {
      // Copies are placed in groups: mid-copy, the first ones are still partial.
      while (written_files(other.path()) < 5)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      ::kill(child, SIGKILL);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "not killed";
    EXPECT_FALSE(is_symbolic_link(src));
    expect_each_whole_somewhere(files, src, dst);
    if (stage == "copy") {
      int placed = 0;
      for (const auto& [rel, data] : files) placed += std::filesystem::exists(dst + "/" + rel);
      EXPECT_LT(placed, static_cast<int>(files.size())) << "the kill came after the copy";
    }

    RecordingHost host;
    MigrateState state;
    run_migration(host, state, src, other.path());
    ASSERT_EQ(last_stage(host), "done") << to_json_text(host.named("migrate-update").back().second);
    EXPECT_TRUE(is_symbolic_link(src));
    for (const auto& [rel, data] : files) EXPECT_EQ(read_all(src + "/" + rel), data) << rel;
    expect_no_leftovers(other.path());
  }
}

TEST_F(MigrateFaults, AFullDestinationEndsTheCopyAndAResumeFinishesOnceThereIsRoom) {
  TempTree tree("full");
  LoopDisk small("32M");
  if (small.path().empty()) GTEST_SKIP() << "no second disk: mounting an ext4 image needs root";
  const std::string src = tree.dir("Data");
  const auto files = make_tree(src, 6, 1 << 20);
  FillingHost host(small.path(), 3 << 20);
  MigrateState state;
  run_migration(host, state, src, small.path());
  const Json last = host.named("migrate-update").back().second;
  EXPECT_EQ(last["stage"], "error");
  EXPECT_EQ(last["message"], "复制失败：请解决下列文件后重试（已复制的会自动跳过）");
  ASSERT_EQ(last["locked"].size(), 1u);
  EXPECT_NE(std::string(last["locked"][0]).find("No space left on device"), std::string::npos)
      << last;
  for (const auto& [rel, data] : files) EXPECT_EQ(read_all(src + "/" + rel), data) << rel;
  // What was copied stays for the resume, and the journal says whose it is.
  const auto journal = read_journal();
  ASSERT_TRUE(journal && journal->active);
  EXPECT_EQ(journal->active->stage, "copy");
  for (const auto& entry : std::filesystem::directory_iterator(small.path())) {
    const std::string path = entry.path().string();
    const std::string name = entry.path().filename().string();
    EXPECT_TRUE(name == "filler" || name == "lost+found" || path == journal->active->dest ||
                path == journal->active->work)
        << path;
  }

  std::filesystem::remove(small.path() + "/filler");
  RecordingHost again;
  run_migration(again, state, src, small.path());
  EXPECT_EQ(last_stage(again), "done") << to_json_text(again.named("migrate-update").back().second);
  for (const auto& [rel, data] : files) EXPECT_EQ(read_all(src + "/" + rel), data) << rel;
  expect_no_leftovers(small.path());
  EXPECT_FALSE(read_journal()->active);
}

TEST_F(MigrateFaults, AnUnreadableSourceFileEndsTheCopyWithItsName) {
  TempTree tree("unreadable");
  OtherVolumeDir other;
  SKIP_WITHOUT_SECOND_DISK(other);
  const std::string src = tree.dir("Data");
  const auto files = make_tree(src, 3, 1000);
  const std::string secret = src + "/part-0/file-1";
  ASSERT_EQ(::chmod(secret.c_str(), 0), 0);
  RecordingHost host;
  MigrateState state;
  {
    PermissionChecksEnforced as_user;
    if (!as_user.enforced()) GTEST_SKIP() << "permission checks cannot be enforced here";
    run_migration(host, state, src, other.path());
  }
  const Json last = host.named("migrate-update").back().second;
  EXPECT_EQ(last["stage"], "error");
  EXPECT_EQ(last["locked"], Json::array({secret + "（Permission denied）"}));
  ::chmod(secret.c_str(), 0644);
  for (const auto& [rel, data] : files) EXPECT_EQ(read_all(src + "/" + rel), data) << rel;
}

TEST_F(MigrateFaults, AThreadThatCannotStartLeavesNoMigrationRunning) {
  TempTree tree("thread");
  OtherVolumeDir other;
  const std::string src = tree.dir("Data");
  make_tree(src, 1, 10);
  RecordingHost host;
  MigrateState state;
  Dispatcher dispatcher(host);
  register_migrate_engine_commands(dispatcher, host, state);
  // Before the call: the dispatcher's own threads already run.
  fail_next_thread_starts_for_testing(1);
  const Reply r =
      call_command(dispatcher, "migrate_start", {{"src", src}, {"destRoot", other.path()}});
  EXPECT_FALSE(r.is_ok());
  std::lock_guard lock(state.mutex);
  EXPECT_FALSE(state.busy);
}

}  // namespace
}  // namespace vastmere::migrate
