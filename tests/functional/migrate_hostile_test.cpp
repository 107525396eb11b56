// Migrations attacked as a data-safety reviewer would: through the commands as the page
// calls them, with callers that skip the pre-check, the same place under another name,
// special files, memory and system destinations, names the engine once used for itself,
// hard-link groups, files that will not go, full disks and a process killed at each stage
// boundary. After each, every original file must be whole at the place the user sees, and
// nothing may be left that the journal does not name. Real file systems: a second ext4
// disk and bind mounts when the test runs as root (skipped with a line otherwise).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/dispatcher.h"
#include "core/session_note.h"
#include "migrate/migrate_check.h"
#include "migrate/migrate_engine.h"
#include "migrate/migrate_undo.h"
#include "migrate/migration_journal.h"
#include "support/bind_mount.h"
#include "support/data_home.h"
#include "support/environment.h"
#include "support/file_contents.h"
#include "support/immutable_flag.h"
#include "support/migrate_hosts.h"
#include "support/other_volume.h"
#include "support/recording_host.h"
#include "support/temp_tree.h"

namespace vastmere::migrate {
namespace {

namespace fs = std::filesystem;
using vastmere::testing::call_command;
using vastmere::testing::DataHomeTest;
using vastmere::testing::FillingHost;
using vastmere::testing::is_symbolic_link;
using vastmere::testing::killed_in_child;
using vastmere::testing::KillingHost;
using vastmere::testing::LoopDisk;
using vastmere::testing::OtherVolumeDir;
using vastmere::testing::read_all;
using vastmere::testing::RecordingHost;
using vastmere::testing::set_immutable;
using vastmere::testing::TempTree;
using vastmere::testing::write_all;

// Files by relative path with their contents: a hard-link group across directories, a name
// of 255 bytes, and a name like the ones partial copies once had.
using Files = std::map<std::string, std::string>;

Files make_tree(const std::string& root) {
  Files files = {
      {"docs/report.txt", std::string(120000, 'r')},
      {"docs/deep/x/note.md", "note"},
      {"photo.jpg", std::string(2 << 20, 'p')},
      {"empty.txt", ""},
      {std::string(255, 'L'), "a name of 255 bytes"},
      {"song.mp3.vastmere-part", "a user's own file"},
      {"group/one", std::string(300000, 'h')},
  };
  for (const auto& [rel, data] : files) write_all(root + "/" + rel, data);
  fs::create_directories(root + "/other-group");
  EXPECT_EQ(::link((root + "/group/one").c_str(), (root + "/group/two").c_str()), 0);
  EXPECT_EQ(::link((root + "/group/one").c_str(), (root + "/other-group/three").c_str()), 0);
  files["group/two"] = files["group/one"];
  files["other-group/three"] = files["group/one"];
  fs::create_directories(root + "/empty-dir");
  return files;
}

// Every original file is whole below `dir` (read through the link when it is one).
void expect_whole(const Files& files, const std::string& dir) {
  for (const auto& [rel, data] : files) EXPECT_EQ(read_all(dir + "/" + rel), data) << rel;
}

// Every original file is whole in one of the places the user can see.
void expect_whole_somewhere(const Files& files, const std::string& src, const std::string& dst) {
  for (const auto& [rel, data] : files) {
    EXPECT_TRUE(read_all(src + "/" + rel) == data || read_all(dst + "/" + rel) == data) << rel;
  }
}

// The names in a folder, lost+found of a fresh disk aside.
std::set<std::string> names_in(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name != "lost+found") names.insert(name);
  }
  return names;
}

// Runs migrate_start or migrate_undo as the page does and waits for the run's last event;
// a refused command comes back as {"stage": "refused", "message": its text}.
Json run_command(const std::string& command, const std::string& src, const std::string& dest_root,
                 RecordingHost& host) {
  MigrateState state;
  Dispatcher dispatcher(host);
  register_migrate_engine_commands(dispatcher, host, state);
  register_migrate_undo_command(dispatcher, host, state);
  const Reply reply = call_command(dispatcher, command, {{"src", src}, {"destRoot", dest_root}});
  if (!reply.is_ok()) return {{"stage", "refused"}, {"message", reply.error_text()}};
  const auto ended = [](const RecordingHost::Event& e) {
    if (e.first != "migrate-update") return false;
    const std::string stage = e.second["stage"];
    return stage == "done" || stage == "error" || stage == "aborted" || stage == "locked";
  };
  EXPECT_TRUE(host.wait_for(ended)) << command << " never ended";
  // The thread clears busy last: wait for it, so that the next command is not refused.
  for (int i = 0; i < 1000; ++i) {
    {
      std::lock_guard lock(state.mutex);
      if (!state.busy) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  for (const auto& [name, payload] : host.named("migrate-update")) {
    if (ended({name, payload})) return payload;
  }
  return {};
}

Json run_command(const std::string& command, const std::string& src, const std::string& dest_root) {
  RecordingHost host;
  return run_command(command, src, dest_root, host);
}

using testing::BindMount;

class MigrateHostile : public DataHomeTest {};

// A caller that skips the pre-check meets it in the engine: nothing is written, moved or
// removed, whatever the destination is.
TEST_F(MigrateHostile, RefusedRunsTouchNothing) {
  OtherVolumeDir other;
  SKIP_WITHOUT_SECOND_DISK(other);
  TempTree tree("refused");
  const std::string home = tree.dir("people/me");
  const testing::SavedEnv saved_home("HOME");
  testing::set_env("HOME", home);

  struct Row {
    std::string label;
    std::function<std::pair<std::string, std::string>(const std::string& src)> place;
    std::string message;  // the first blocker
  };
  std::vector<std::unique_ptr<BindMount>> mounts;
  const auto bind = [&](const std::string& from, const std::string& at) {
    mounts.push_back(std::make_unique<BindMount>(from, at));
    return mounts.back()->mounted();
  };
  const std::vector<Row> rows = {
      {"an existing destination",
       [&](const std::string& src) {
         write_all(other.path() + "/Data/keep.txt", "the destination's own");
         return std::pair{src, other.path()};
       },
       "目标位置已存在：" + other.path() + "/Data"},
      {"the source's folder again through a bind mount",
       [&](const std::string& src) {
         const std::string at = tree.path("bound-parent");
         EXPECT_TRUE(bind(fs::path(src).parent_path().string(), at));
         return std::pair{src, at};
       },
       "目标与源是同一位置"},
      {"a folder inside the source through a bind mount",
       [&](const std::string& src) {
         const std::string at = tree.path("bound-inner");
         EXPECT_TRUE(bind(src + "/docs", at));
         return std::pair{src, at};
       },
       "目标位于源目录之内"},
      {"a folder inside the source",
       [&](const std::string& src) {
         return std::pair{src, src + "/docs"};
       },
       "目标不能位于源目录内部"},
      {"a fifo in the source",
       [&](const std::string& src) {
         EXPECT_EQ(::mkfifo((src + "/docs/pipe").c_str(), 0600), 0);
         return std::pair{src, other.path()};
       },
       "源目录内含 1 个特殊文件（管道、套接字或设备），无法复制："},
      {"a memory file system",
       [&](const std::string& src) {
         return std::pair{src, std::string("/dev/shm")};
       },
       "目标位于内存文件系统（tmpfs），重启后内容会丢失"},
      {"a system tree",
       [&](const std::string& src) {
         return std::pair{src, std::string("/etc")};
       },
       "目标位于系统目录（/etc）内，不可作为迁移目标"},
      {"the data directory as destination",
       [&](const std::string& src) {
         fs::create_directories(data_dir());
         return std::pair{src, data_dir().string()};
       },
       "目标不能位于本程序的数据目录内"},
      {"the home directory as source",
       [&](const std::string&) {
         write_all(home + "/.profile", "mine");
         return std::pair{home, other.path()};
       },
       "不能迁移用户主目录或其上级目录"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    TempTree world("refused-row");
    const std::string src = world.dir("home/Data");
    const Files files = make_tree(src);
    const auto [from, to] = row.place(src);
    const std::set<std::string> before = names_in(to);
    for (const std::string command : {"migrate_start", "migrate_undo"}) {
      const Json last = run_command(command, from, to);
      if (command == "migrate_start") {
        EXPECT_EQ(last["stage"], "error") << last;
        EXPECT_EQ(std::string(last["message"]).rfind(row.message, 0), 0u) << last;
      } else {
        EXPECT_EQ(last["stage"], "refused") << last;
      }
    }
    EXPECT_FALSE(is_symbolic_link(src));
    expect_whole(files, src);
    EXPECT_EQ(names_in(to), before) << "something was created at the destination";
    if (row.label == "an existing destination") {
      EXPECT_EQ(read_all(other.path() + "/Data/keep.txt"), "the destination's own");
      fs::remove_all(other.path() + "/Data");
    }
    EXPECT_FALSE(read_journal()->active);
    mounts.clear();
  }
}

// Removing one name of a file with several changes the others' change time: no run may
// take that for a change by the user.
TEST_F(MigrateHostile, HardLinkGroupsMigrateAndUndoTenTimesInARow) {
  OtherVolumeDir other;
  SKIP_WITHOUT_SECOND_DISK(other);
  TempTree tree("links");
  const std::string src = tree.dir("home/Data");
  const Files files = make_tree(src);
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(run_command("migrate_start", src, other.path())["stage"], "done");
    ASSERT_TRUE(is_symbolic_link(src));
    expect_whole(files, src);
    ASSERT_EQ(run_command("migrate_undo", src, other.path())["stage"], "done");
    ASSERT_FALSE(is_symbolic_link(src));
    expect_whole(files, src);
    EXPECT_EQ(fs::hard_link_count(src + "/group/one"), 3u);
    EXPECT_TRUE(fs::equivalent(src + "/group/one", src + "/other-group/three"));
    EXPECT_EQ(names_in(other.path()), std::set<std::string>{});
    EXPECT_EQ(names_in(tree.path("home")), std::set<std::string>{"Data"});
  }
}

// A file that will not go during the switch: the message says how much of the source is
// gone, and both ways on work from there.
TEST_F(MigrateHostile, AFileStuckInTheSwitchIsToldTruthfullyAndBothWaysOnWork) {
  OtherVolumeDir probe;
  SKIP_WITHOUT_SECOND_DISK(probe);
  for (const std::string way : {"migrate_start", "migrate_undo"}) {
    SCOPED_TRACE(way);
    OtherVolumeDir other;
    TempTree tree("stuck");
    const std::string src = tree.dir("home/Data");
    const Files files = make_tree(src);
    const std::string stuck = src + "/docs/deep/x/note.md";
    if (!set_immutable(stuck, true)) GTEST_SKIP() << "the file system has no immutable flag";
    const Json locked = run_command("migrate_start", src, other.path());
    set_immutable(stuck, false);
    ASSERT_EQ(locked["stage"], "locked") << locked;
    const std::string message = locked["message"];
    EXPECT_EQ(message.rfind("已从源目录删除 ", 0), 0u) << message;
    EXPECT_NE(message.find("校验过的副本在目标"), std::string::npos) << message;
    expect_whole_somewhere(files, src, other.path() + "/Data");
    EXPECT_EQ(migrate_check(src, other.path())->unfinished,
              (std::optional<std::pair<std::string, std::string>>{{"migrate", "switch"}}));

    const Json last = run_command(way, src, other.path());
    ASSERT_EQ(last["stage"], "done") << last;
    expect_whole(files, src);
    EXPECT_EQ(is_symbolic_link(src), way == "migrate_start");
    EXPECT_EQ(names_in(other.path()),
              way == "migrate_start" ? std::set<std::string>{"Data"} : std::set<std::string>{});
    EXPECT_EQ(names_in(tree.path("home")), std::set<std::string>{"Data"});
    EXPECT_FALSE(read_journal()->active);
  }
}

// An undo into a volume without room is refused before it copies, and one that runs out
// of room on the way names the file and the system's reason; freed, it finishes.
TEST_F(MigrateHostile, AnUndoIntoAFullVolume) {
  OtherVolumeDir other;
  SKIP_WITHOUT_SECOND_DISK(other);
  LoopDisk small("32M");
  ASSERT_FALSE(small.path().empty());
  const std::string src = small.path() + "/Data";
  Files files;
  for (int i = 0; i < 8; ++i) {
    files["f" + std::to_string(i)] = std::string(1 << 20, static_cast<char>('a' + i));
  }
  for (const auto& [rel, data] : files) write_all(src + "/" + rel, data);
  ASSERT_EQ(run_command("migrate_start", src, other.path())["stage"], "done");

  const auto space = fs::space(small.path());
  std::ofstream(small.path() + "/filler", std::ios::binary)
      << std::string(space.available - (2 << 20), 'f');
  Json last = run_command("migrate_undo", src, other.path());
  EXPECT_EQ(last["stage"], "error");
  EXPECT_EQ(std::string(last["message"]).rfind("撤销空间不足：需要 8.0 MB，原位置仅剩 ", 0), 0u)
      << last;
  EXPECT_TRUE(is_symbolic_link(src));
  expect_whole(files, src);
  fs::remove(small.path() + "/filler");

  FillingHost filling(small.path(), 3 << 20);
  MigrateState state;
  Dispatcher dispatcher(filling);
  register_migrate_undo_command(dispatcher, filling, state);
  ASSERT_TRUE(
      call_command(dispatcher, "migrate_undo", {{"src", src}, {"destRoot", other.path()}}).is_ok());
  ASSERT_TRUE(filling.wait_for([](const RecordingHost::Event& e) {
    return e.second.contains("stage") && e.second["stage"] == "error";
  }));
  last = filling.named("migrate-update").back().second;
  const std::string message = last["message"];
  EXPECT_EQ(message.rfind("复制失败（1 项错误，已复制部分保留，可重试续传）：", 0), 0u) << message;
  EXPECT_NE(message.find("No space left on device"), std::string::npos) << message;
  for (const auto& [name, payload] : filling.named("migrate-update")) {
    EXPECT_NE(payload["stage"], "done") << "a failed undo also reported done";
  }
  EXPECT_TRUE(is_symbolic_link(src));
  expect_whole(files, src);

  fs::remove(small.path() + "/filler");
  while (!state.try_begin()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  state.end();
  last = run_command("migrate_undo", src, other.path());
  ASSERT_EQ(last["stage"], "done") << last;
  EXPECT_FALSE(is_symbolic_link(src));
  expect_whole(files, src);
  EXPECT_EQ(names_in(small.path()), std::set<std::string>{"Data"});
  EXPECT_EQ(names_in(other.path()), std::set<std::string>{});
}

// kill -9 at each stage boundary of a migration and of an undo; then the same run finished,
// or rolled back by the other one. At every instant each file is whole somewhere the user
// sees; at the end it is whole at the source path and nothing else is left.
TEST_F(MigrateHostile, KilledAtEachStageBoundaryThenFinishedOrRolledBack) {
  OtherVolumeDir probe;
  SKIP_WITHOUT_SECOND_DISK(probe);
  struct Boundary {
    std::string op;  // the run killed
    std::string stage;
    std::string message_part;
  };
  const std::vector<Boundary> boundaries = {
      {"migrate_start", "copy", ""},        {"migrate_start", "verify", ""},
      {"migrate_start", "switch", ""},      {"migrate_undo", "copy", ""},
      {"migrate_undo", "switch", "已移除"}, {"migrate_undo", "switch", "清理"},
  };
  for (const Boundary& b : boundaries) {
    for (const bool finish : {true, false}) {
      SCOPED_TRACE(b.op + " killed at " + b.stage + " " + b.message_part +
                   (finish ? ", finished" : ", rolled back"));
      OtherVolumeDir other;
      TempTree tree("killed");
      const std::string src = tree.dir("home/Data");
      const std::string dst = other.path() + "/Data";
      const Files files = make_tree(src);
      if (b.op == "migrate_undo") {
        ASSERT_EQ(run_command("migrate_start", src, other.path())["stage"], "done");
      }

      ASSERT_TRUE(killed_in_child([&] {
        KillingHost host(b.stage, b.message_part);
        MigrateState state;
        if (b.op == "migrate_start") {
          run_migration(host, state, src, other.path());
        } else {
          run_undo(host, state, src, other.path());
        }
      })) << "not killed";
      expect_whole_somewhere(files, src, dst);
      const auto check = migrate_check(src, other.path());
      ASSERT_TRUE(check) << check.error();
      EXPECT_TRUE(check->ok) << check->blockers.front();
      ASSERT_TRUE(check->unfinished);

      const bool migrated_at_end = (b.op == "migrate_start") == finish;
      const std::string next =
          finish ? b.op : (b.op == "migrate_start" ? "migrate_undo" : "migrate_start");
      const Json last = run_command(next, src, other.path());
      ASSERT_EQ(last["stage"], "done") << last;
      expect_whole(files, src);
      EXPECT_EQ(is_symbolic_link(src), migrated_at_end);
      EXPECT_TRUE(fs::equivalent(src + "/group/one", src + "/other-group/three"));
      EXPECT_EQ(names_in(tree.path("home")), std::set<std::string>{"Data"});
      EXPECT_EQ(names_in(other.path()),
                migrated_at_end ? std::set<std::string>{"Data"} : std::set<std::string>{});
      const auto journal = read_journal();
      EXPECT_FALSE(journal->active);
      EXPECT_EQ(std::count_if(journal->finished.begin(), journal->finished.end(),
                              [&](const FinishedMigration& f) { return f.src == src; }),
                migrated_at_end ? 1 : 0);
    }
  }
}

// The journal as the page reads it, and one run at a time: an unfinished migration blocks
// every other until it is finished or rolled back.
std::vector<std::string>& log_lines() {
  static std::vector<std::string> lines;
  return lines;
}

TEST_F(MigrateHostile, FinishedMigrationsAreListedAndAnUnfinishedOneBlocksOthers) {
  OtherVolumeDir other;
  SKIP_WITHOUT_SECOND_DISK(other);
  TempTree tree("history");
  const std::string a = tree.dir("home/A");
  const std::string b = tree.dir("home/B");
  make_tree(a);
  const Files files = make_tree(b);
  log_lines().clear();
  set_note_writer([](std::string_view level, std::string_view text) {
    log_lines().push_back(std::string(level) + " " + std::string(text));
  });
  ASSERT_EQ(run_command("migrate_start", a, other.path())["stage"], "done");
  set_note_writer(nullptr);
  // The session log has the run: source, destination, bytes and outcome.
  ASSERT_EQ(log_lines().size(), 1u);
  EXPECT_EQ(log_lines()[0].rfind("info 迁移 " + a + " → " + other.path() + "/A：done，", 0), 0u)
      << log_lines()[0];

  RecordingHost host;
  Dispatcher dispatcher(host);
  register_migrate_check_command(dispatcher);
  const Reply history = call_command(dispatcher, "migrate_history", Json::object());
  ASSERT_TRUE(history.is_ok());
  ASSERT_EQ(history.value()["finished"].size(), 1u);
  const Json& entry = history.value()["finished"][0];
  EXPECT_EQ(entry["src"], a);
  EXPECT_EQ(entry["dest"], other.path() + "/A");
  EXPECT_EQ(entry["dest_root"], other.path());
  EXPECT_GT(entry["bytes"], 0u);
  EXPECT_TRUE(history.value()["unfinished"].is_null());

  // B stopped in the middle of its copy.
  RecordingHost stopped_host;
  MigrateState state;
  stopped_host.on_event = [&state](const RecordingHost::Event& e) {
    if (e.second["stage"] == "copy") state.stop = true;
  };
  run_migration(stopped_host, state, b, other.path());
  ASSERT_EQ(stopped_host.named("migrate-update").back().second["stage"], "aborted");
  const Json unfinished = call_command(dispatcher, "migrate_history", Json::object()).value();
  EXPECT_EQ(unfinished["unfinished"]["src"], b);
  EXPECT_EQ(unfinished["unfinished"]["op"], "migrate");

  const Json blocked = run_command("migrate_undo", a, other.path());
  EXPECT_EQ(blocked["stage"], "error");
  EXPECT_EQ(blocked["message"],
            "另一项迁移未完成：" + b + " → " + other.path() + "/B，请先继续或撤销它");
  EXPECT_TRUE(is_symbolic_link(a));

  ASSERT_EQ(run_command("migrate_undo", b, other.path())["stage"], "done");
  expect_whole(files, b);
  EXPECT_EQ(names_in(other.path()), std::set<std::string>{"A"});
  ASSERT_EQ(run_command("migrate_undo", a, other.path())["stage"], "done");
  EXPECT_TRUE(
      call_command(dispatcher, "migrate_history", Json::object()).value()["finished"].empty());
}

}  // namespace
}  // namespace vastmere::migrate
