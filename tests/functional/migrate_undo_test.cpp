// Undoing migrations on real directories: a rename back on one file system; across two,
// a copy back that is verified before it takes the link's place, so that a stop leaves the
// link working and a retry finishes; and the refusals.
#include "migrate/migrate_undo.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/dispatcher.h"
#include "migrate/migrate_engine.h"
#include "migrate/migration_journal.h"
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
using vastmere::testing::is_symbolic_link;
using vastmere::testing::killed_in_child;
using vastmere::testing::KillingHost;
using vastmere::testing::OtherVolumeDir;
using vastmere::testing::read_all;
using vastmere::testing::RecordingHost;
using vastmere::testing::TempTree;
using vastmere::testing::wait_for_migrate_stage;
using vastmere::testing::write_all;

// Three files at different depths, one of them 1 MiB, so the copy back has nested folders and real
// bytes to move. Every test checks contents against this map.
const std::map<std::string, std::string> kFiles = {
    {"a.txt", std::string(50000, 'a')},
    {"sub/b.bin", std::string(1 << 20, 'b')},
    {"sub/deeper/c", "c"},
};

// Writes each entry of kFiles under home/Data. It creates parent folders first because sub and
// sub/deeper do not exist yet. It returns that path as the source the tests migrate and undo.
std::string make_tree(TempTree& tree) {
  const std::string src = tree.dir("home/Data");
  for (const auto& [rel, data] : kFiles) {
    std::filesystem::create_directories(std::filesystem::path(src + "/" + rel).parent_path());
    std::ofstream(src + "/" + rel, std::ios::binary) << data;
  }
  return src;
}

void expect_all_in(const std::string& dir) {
  // Compares each file byte for byte and names the relative path on a mismatch. Reading through a
  // symbolic link passes too, which is how the stopped undo is shown to leave the data reachable.
  for (const auto& [rel, data] : kFiles) EXPECT_EQ(read_all(dir + "/" + rel), data) << rel;
}

// Keeps only migrate-update reports and drops the copy stage, whose number of reports depends on
// progress. The stage and message sequence that remains can then be compared exactly.
std::vector<std::string> messages(RecordingHost& host) {
  std::vector<std::string> out;
  for (const auto& [name, payload] : host.named("migrate-update")) {
    const std::string stage = payload["stage"];
    if (stage != "copy") out.push_back(stage + " " + std::string(payload["message"]));
  }
  return out;
}

// The folder holding the source has nothing else left in it: no gathered copy, no work.
void expect_only_source_beside(const std::string& src) {
  for (const auto& entry :
       std::filesystem::directory_iterator(std::filesystem::path(src).parent_path())) {
    // Any entry other than src itself fails, so a leftover gather or work folder beside the source
    // is caught.
    EXPECT_EQ(entry.path().string(), src);
  }
}

class MigrateUndo : public DataHomeTest {};

TEST_F(MigrateUndo, OnOneFileSystemRenamesBack) {
  TempTree tree("undo-same");
  const std::string src = make_tree(tree);
  const std::string dest_root = tree.dir("archive");
  RecordingHost migrated;
  MigrateState state;
  // The migration leaves src as a link to dest_root/Data. On one file system the undo is expected
  // to move that folder back, so only two reports follow and the destination folder is gone.
  run_migration(migrated, state, src, dest_root);
  ASSERT_TRUE(is_symbolic_link(src));

  RecordingHost host;
  run_undo(host, state, src, dest_root);
  EXPECT_EQ(messages(host), (std::vector<std::string>{"switch 已移除符号链接，正在恢复原目录…",
                                                      "done 撤销完成：数据已回到原位"}));
  EXPECT_FALSE(is_symbolic_link(src));
  expect_all_in(src);
  EXPECT_FALSE(std::filesystem::exists(dest_root + "/Data"));
}

TEST_F(MigrateUndo, AcrossFileSystemsCopiesBackVerifiesThenSwaps) {
  TempTree tree("undo-across");
  OtherVolumeDir other;
  // The test is skipped when no second file system is available, because only across devices is
  // the undo a copy.
  SKIP_WITHOUT_SECOND_DISK(other);
  const std::string src = make_tree(tree);
  RecordingHost migrated;
  MigrateState state;
  run_migration(migrated, state, src, other.path());
  ASSERT_TRUE(is_symbolic_link(src));

  RecordingHost host;
  run_undo(host, state, src, other.path());
  // The second switch report comes after the verified copy has taken the link's place, while the
  // destination side is cleaned.
  EXPECT_EQ(messages(host),
            (std::vector<std::string>{"switch 已移除符号链接，正在恢复原目录…",
                                      "switch 撤销迁移：正在清理目标侧…",
                                      "done 撤销完成：数据已回到原位，目标侧已清理"}));
  EXPECT_FALSE(is_symbolic_link(src));
  expect_all_in(src);
  EXPECT_FALSE(std::filesystem::exists(other.path() + "/Data"));
  expect_only_source_beside(src);
}

TEST_F(MigrateUndo, AStoppedCopyBackLeavesTheLinkWorkingAndARetryFinishes) {
  TempTree tree("undo-stop");
  OtherVolumeDir other;
  SKIP_WITHOUT_SECOND_DISK(other);
  const std::string src = make_tree(tree);
  RecordingHost migrated;
  MigrateState state;
  run_migration(migrated, state, src, other.path());

  RecordingHost host;
  // Sets the stop flag at the first copy report, so the undo stops partway through copying back,
  // before it touches the link.
  host.on_event = [&state](const RecordingHost::Event& e) {
    if (e.second["stage"] == "copy") state.stop = true;
  };
  run_undo(host, state, src, other.path());
  EXPECT_EQ(host.named("migrate-update").back().second["stage"], "aborted");
  EXPECT_EQ(host.named("migrate-update").back().second["message"],
            "撤销已停止（已完成部分保留，符号链接未动，可重新发起撤销）");
  // Programs still reach the data through the link.
  ASSERT_TRUE(is_symbolic_link(src));
  // Every file still reads correctly through the link, so the partial copy has replaced nothing.
  expect_all_in(src);

  // The retry is given the same state, so the flag must be cleared first. If it stayed set, the
  // retry would stop again.
  state.stop = false;
  RecordingHost again;
  run_undo(again, state, src, other.path());
  EXPECT_EQ(again.named("migrate-update").back().second["stage"], "done");
  EXPECT_FALSE(is_symbolic_link(src));
  expect_all_in(src);
}

TEST_F(MigrateUndo, AnUndoKilledBetweenUnlinkAndRenameIsFinishedByTheNext) {
  TempTree tree("undo-killed");
  OtherVolumeDir other;
  SKIP_WITHOUT_SECOND_DISK(other);
  const std::string src = make_tree(tree);
  RecordingHost migrated;
  MigrateState state;
  run_migration(migrated, state, src, other.path());
  ASSERT_TRUE(is_symbolic_link(src));

  // The switch is reported right after the link is removed, before the copy takes its place.
  ASSERT_TRUE(killed_in_child([&] {
    // The killed child is expected to die at the switch report, after the link is removed and
    // before the copy takes its place. That is why src is expected not to exist afterwards.
    KillingHost host("switch");
    MigrateState own;
    run_undo(host, own, src, other.path());
  }));
  ASSERT_FALSE(std::filesystem::exists(src));
  // The journal still holds the interrupted undo as active. Both the gather copy in its work
  // folder and the destination hold complete data, which is what lets the next run finish.
  const auto journal = read_journal();
  ASSERT_TRUE(journal && journal->active);
  EXPECT_EQ(journal->active->op, "undo");
  expect_all_in(journal->active->work + "/gather");
  expect_all_in(other.path() + "/Data");

  RecordingHost host;
  // The retry goes through the registered command rather than run_undo. It reports asynchronously,
  // so the test waits for the done stage.
  Dispatcher dispatcher(host);
  register_migrate_undo_command(dispatcher, host, state);
  ASSERT_TRUE(
      call_command(dispatcher, "migrate_undo", {{"src", src}, {"destRoot", other.path()}}).is_ok());
  ASSERT_TRUE(wait_for_migrate_stage(host, "done"));
  EXPECT_FALSE(is_symbolic_link(src));
  expect_all_in(src);
  expect_only_source_beside(src);
  EXPECT_FALSE(std::filesystem::exists(other.path() + "/Data"));
  // A finished undo leaves no active journal entry.
  EXPECT_FALSE(read_journal()->active);
}

TEST_F(MigrateUndo, RefusesWithoutItsLinkOrWhileAMigrationRuns) {
  TempTree tree("undo-refuse");
  OtherVolumeDir other;
  SKIP_WITHOUT_SECOND_DISK(other);
  const std::string src = make_tree(tree);
  RecordingHost host;
  MigrateState state;
  Dispatcher dispatcher(host);
  register_migrate_undo_command(dispatcher, host, state);
  auto call = [&](Json args) { return call_command(dispatcher, "migrate_undo", std::move(args)); };
  const Json args = {{"src", src}, {"destRoot", other.path()}};

  // A plain directory: nothing was migrated, or the link was replaced by hand.
  const Reply plain = call(args);
  EXPECT_EQ(plain.error_text(), "撤销校验失败：" + src + " 不是符号链接或 " + other.path() +
                                    "/Data 不存在，拒绝执行（数据可能已被手动处理）");
  // A link that leads elsewhere than the destination.
  std::filesystem::rename(src, tree.path("home/Moved"));
  std::filesystem::create_directories(other.path() + "/Data");
  std::filesystem::create_directory_symlink(tree.path("home/Moved"), src);
  // Only the refusal's prefix is checked; rfind at position 0 tests that the text starts with it.
  EXPECT_EQ(call(args).error_text().rfind("撤销校验失败：", 0), 0u);
  {
    // busy is read and set under the state's mutex. With busy set, the third call is refused as
    // already running, even though its arguments are unchanged.
    std::lock_guard lock(state.mutex);
    EXPECT_FALSE(state.busy) << "a refusal leaves no undo running";
    state.busy = true;
  }
  EXPECT_EQ(call(args).error_text(), "已有迁移/撤销在进行");
}

}  // namespace
}  // namespace vastmere::migrate
