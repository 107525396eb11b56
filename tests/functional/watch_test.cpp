// Live watch on real temporary trees: the inotify watcher, the watch workers and the
// watch_start / watch_stop commands, with a host that records the fs-batch events.
#include "watch/watch_commands.h"

#ifdef _WIN32
#include <windows.h>
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/application.h"
#include "core/dispatcher.h"
#include "platform/directory_watcher.h"
#include "platform/path_style.h"
#include "platform/system.h"
#include "support/data_home.h"
#include "support/environment.h"
#include "support/file_contents.h"
#include "support/native_path.h"
#include "support/recording_host.h"
#include "support/temp_tree.h"
#include "watch/watch_worker.h"

namespace vastmere::watch {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Only a guard against a hanging test; no assertion depends on how fast anything is.
constexpr auto kPatience = 20s;

void write_file(const fs::path& path, std::size_t bytes) {
  std::ofstream out(path, std::ios::binary);
  out << std::string(bytes, 'x');
}

// Some cases below skip under Wine: it watches a tree through inotify, a directory at a
// time, and misses what Windows itself would report: inside a directory renamed or moved
// in, and anything deep in a tree that was there before the watch.

// Polls a condition that no notification announces.
bool eventually(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// The shared recording host, read as the records of its fs-batch events.
class WatchHost : public vastmere::testing::RecordingHost {
 public:
  // Waits until a record of `kind` for `path` has arrived and returns it; null when none
  // came in time.
  Json wait_for_change(const fs::path& path, std::string_view kind) {
    Json found;
    wait_for([&](const Event& event) {
      if (event.first != "fs-batch") return false;
      for (const Json& record : event.second) {
        if (record["path"] == path.string() && record["kind"] == kind) {
          found = record;
          return true;
        }
      }
      return false;
    });
    return found;
  }

  std::vector<Json> changes() {
    std::vector<Json> out;
    for (const Event& batch : named("fs-batch")) {
      for (const Json& record : batch.second) out.push_back(record);
    }
    return out;
  }

  std::vector<Json> changes_for(const fs::path& path) {
    std::vector<Json> out;
    for (const Json& record : changes()) {
      if (record["path"] == path.string()) out.push_back(record);
    }
    return out;
  }

  // Position of the first record of `kind` for `path`; -1 when there is none.
  long index_of(const fs::path& path, std::string_view kind) {
    const std::vector<Json> all = changes();
    for (std::size_t i = 0; i < all.size(); ++i) {
      if (all[i]["path"] == path.string() && all[i]["kind"] == kind) return static_cast<long>(i);
    }
    return -1;
  }
};

class WatchTest : public ::testing::Test {
 protected:
  WatchTest() {
    fs::create_directory(root);
    fs::create_directory(outside);
  }

  void start() {
    const Reply reply = start_watch(host, state, root.string());
    ASSERT_TRUE(reply.is_ok()) << reply.error_text();
    EXPECT_TRUE(reply.value().is_null());
  }

  void TearDown() override {
    for (const auto& [name, payload] : host.events()) {
      EXPECT_EQ(name, "fs-batch");
      EXPECT_TRUE(payload.is_array() && !payload.empty() && payload.size() <= 256) << payload;
    }
  }

  std::size_t watch_count() {
    std::lock_guard lock(state.mutex);
    return state.watches.size();
  }

  // Everything done to the tree before this is reported before the marker: notifications
  // keep their order and a batch is in order of the last message per path.
  void await_marker(const std::string& name) {
    write_file(root / name, 1);
    ASSERT_FALSE(host.wait_for_change(root / name, "upsert").is_null()) << name;
  }

  testing::TempTree base;
  const fs::path root = fs::path(base.root()) / "root";
  const fs::path outside = fs::path(base.root()) / "outside";
  WatchHost host;
  WatchState state;  // destroyed first: its workers end before the host goes
};

TEST_F(WatchTest, ReportsCreationsRemovalsAndRenamesOfFilesAndDirectories) {
  start();
  // Written outside and moved in, so the file is complete when it is measured.
  write_file(outside / "a.txt", 5000);
  fs::rename(outside / "a.txt", root / "a.txt");
  fs::create_directory(root / "d");

  const Json file = host.wait_for_change(root / "a.txt", "upsert");
  ASSERT_FALSE(file.is_null());
  EXPECT_EQ(file["is_dir"], false);
  EXPECT_EQ(file["size"], 5000u);
  const std::uint64_t al = file["al"];
  EXPECT_TRUE(al >= 5000 && al % 512 == 0) << al;
  const Json dir = host.wait_for_change(root / "d", "upsert");
  EXPECT_EQ(to_json_text(dir), R"({"path":)" + to_json_text(Json((root / "d").string())) +
                                   R"(,"kind":"upsert","is_dir":true,"size":0,"al":0})");

  // A rename is the old path removed, then the new one, in one batch.
  fs::rename(root / "a.txt", root / "b.txt");
  ASSERT_FALSE(host.wait_for_change(root / "b.txt", "upsert").is_null());
  EXPECT_EQ(host.index_of(root / "a.txt", "remove") + 1, host.index_of(root / "b.txt", "upsert"));

  fs::rename(root / "d", root / "e");
  const Json renamed = host.wait_for_change(root / "e", "upsert");
  ASSERT_FALSE(renamed.is_null());
  EXPECT_EQ(renamed["is_dir"], true);
  EXPECT_EQ(host.index_of(root / "d", "remove") + 1, host.index_of(root / "e", "upsert"));
  if (testing::under_wine()) GTEST_SKIP() << "Wine does not watch inside a renamed directory";
  // The renamed directory's watch follows it to its new name.
  fs::create_directory(root / "e" / "sub");
  EXPECT_FALSE(host.wait_for_change(root / "e" / "sub", "upsert").is_null());

  fs::remove(root / "b.txt");
  fs::remove_all(root / "e");
  for (const fs::path& gone : {root / "b.txt", root / "e" / "sub", root / "e"}) {
    const Json removed = host.wait_for_change(gone, "remove");
    ASSERT_FALSE(removed.is_null()) << gone;
    EXPECT_EQ(removed["is_dir"], false);
    EXPECT_EQ(removed["size"], 0u);
    EXPECT_EQ(removed["al"], 0u);
  }
  EXPECT_TRUE(host.changes_for(root).empty());  // the root itself is never a record
}

TEST_F(WatchTest, SeesTheContentsOfANewDirectoryCreatedBeforeItsWatch) {
  start();
  // Made as fast as possible, before the watcher can add watches to the new directories.
  fs::create_directories(root / "n1" / "n2" / "n3");
  write_file(root / "n1" / "n2" / "n3" / "deep.txt", 10);
  write_file(root / "n1" / "top.txt", 10);

  for (const fs::path& path : {root / "n1", root / "n1" / "n2", root / "n1" / "n2" / "n3"}) {
    const Json record = host.wait_for_change(path, "upsert");
    ASSERT_FALSE(record.is_null()) << path;
    EXPECT_EQ(record["is_dir"], true);
  }
  EXPECT_FALSE(host.wait_for_change(root / "n1" / "n2" / "n3" / "deep.txt", "upsert").is_null());
  EXPECT_FALSE(host.wait_for_change(root / "n1" / "top.txt", "upsert").is_null());

  // And the new directories are watched from now on.
  write_file(root / "n1" / "n2" / "n3" / "later.txt", 10);
  EXPECT_FALSE(host.wait_for_change(root / "n1" / "n2" / "n3" / "later.txt", "upsert").is_null());
}

TEST_F(WatchTest, ChangesBeforeABatchAreCoalescedPerPath) {
  // Messages queued together, as the watcher queues a burst: the worker sees both
  // messages of a path before it measures anything.
  const fs::path brief = root / "brief.txt";
  const fs::path again = root / "again.txt";
  write_file(brief, 10);
  fs::remove(brief);
  write_file(again, 10);
  auto queue = std::make_shared<ChangeQueue>();
  queue->push({{brief.string(), false},
               {brief.string(), true},
               {again.string(), true},
               {again.string(), false}});
  std::thread worker(run_watch_worker, WatchWorker{root.string(), queue, nullptr, &host,
                                                   &platform::native_path_style()});
  const bool both = !host.wait_for_change(brief, "remove").is_null() &&
                    !host.wait_for_change(again, "upsert").is_null();
  queue->request_stop();
  worker.join();
  ASSERT_TRUE(both);
  EXPECT_EQ(host.changes_for(brief).size(), 1u);  // created then deleted: one removal
  EXPECT_EQ(host.changes_for(again).size(), 1u);  // deleted then re-created: one upsert
}

TEST_F(WatchTest, LinksBringNoUpsert) {
  write_file(root / "existing.txt", 100);
  fs::create_directory(outside / "target");
  testing::make_symlink(outside / "target", root / "oldlink");
  if (!testing::is_symbolic_link((root / "oldlink").string())) {
    GTEST_SKIP() << "no symbolic link was made (Wine's CreateSymbolicLinkW makes none)";
  }
  start();

  testing::make_symlink(outside / "target", root / "dirlink");
  testing::make_symlink(root / "existing.txt", root / "filelink");
  await_marker("marker");
  EXPECT_TRUE(host.changes_for(root / "dirlink").empty());
  EXPECT_TRUE(host.changes_for(root / "filelink").empty());

  // A link's deletion is reported all the same, and no link's target is entered.
  fs::remove(root / "dirlink");
  EXPECT_FALSE(host.wait_for_change(root / "dirlink", "remove").is_null());
  write_file(outside / "target" / "behind-link.txt", 1);
  await_marker("marker2");
  for (const Json& record : host.changes()) {
    EXPECT_EQ(record["path"].get<std::string>().find("behind-link"), std::string::npos);
  }
}

TEST_F(WatchTest, ANewFileStillBeingWrittenIsMeasuredAgainWhenClosed) {
  start();
  std::ofstream out(root / "copy.bin", std::ios::binary);
  out << 'x';
  out.flush();
  // Its creation is measured while it is still open, as a copy in progress would be.
  ASSERT_FALSE(host.wait_for_change(root / "copy.bin", "upsert").is_null());
  out << std::string(9999, 'y');
  out.close();
  EXPECT_TRUE(eventually([&] {
    const auto records = host.changes_for(root / "copy.bin");
    return !records.empty() && records.back()["size"] == 10000u;
  }));
}

// The last record of `path` once it shows `size`; null when it never does.
Json settles_at(WatchHost& host, const fs::path& path, std::uint64_t size) {
  Json last;
  eventually([&] {
    const auto records = host.changes_for(path);
    if (records.empty() || records.back()["size"] != size) return false;
    last = records.back();
    return true;
  });
  return last;
}

TEST_F(WatchTest, WritesToExistingFilesAreMeasuredAgain) {
  struct Case {
    std::string name;
    std::size_t before;
    std::function<void(const fs::path&)> change;
  };
  const std::vector<Case> cases = {
      {"appended.log", 100,
       [](const fs::path& p) {
         std::ofstream(p, std::ios::binary | std::ios::app) << std::string(70000, 'y');
       }},
      // truncate(2) by name: no writer closes anything.
      {"truncated.log", 70000, [](const fs::path& p) { fs::resize_file(p, 1234); }},
      {"rewritten.log", 70000, [](const fs::path& p) { write_file(p, 10); }},
      // Grown by a hole: the allocated size stays small.
      {"extended.img", 4096, [](const fs::path& p) { fs::resize_file(p, 50'000'000); }},
  };
  for (const Case& c : cases) write_file(root / c.name, c.before);
  start();
  for (const Case& c : cases) c.change(root / c.name);

  for (const Case& c : cases) {
    const fs::path path = root / c.name;
    const auto [size, al] = testing::file_measure(path.string());
    const Json record = settles_at(host, path, size);
    ASSERT_FALSE(record.is_null()) << c.name << ": " << host.changes_for(path).size();
    EXPECT_EQ(record["kind"], "upsert") << c.name;
    EXPECT_EQ(record["is_dir"], false) << c.name;
    EXPECT_EQ(record["al"], al) << c.name;
  }
}

TEST_F(WatchTest, AFileWrittenContinuouslyIsReportedAboutOnceASecond) {
  // One writer keeps its file open, like a log; the other opens, appends and closes for
  // every line, like a shell loop. Both are followed while they grow, without a record per
  // write.
  const fs::path kept = root / "kept.log";
  const fs::path reopened = root / "reopened.log";
  write_file(kept, 0);
  write_file(reopened, 0);
  start();

  const auto began = std::chrono::steady_clock::now();
  std::ofstream out(kept, std::ios::binary | std::ios::app);
  const std::string line(100, 'l');
  std::size_t writes = 0;
  const auto grown_while_open = [&] {
    return host.changes_for(kept).size() >= 3 && host.changes_for(reopened).size() >= 3;
  };
  // Long enough that a record per write, or per few writes, would far exceed the bound.
  const auto at_least = began + 2500ms;
  while (!(grown_while_open() && std::chrono::steady_clock::now() > at_least) &&
         std::chrono::steady_clock::now() - began < kPatience) {
    out << line << std::flush;
    std::ofstream(reopened, std::ios::binary | std::ios::app) << line;
    ++writes;
    std::this_thread::sleep_for(1ms);
  }
  out.close();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  ASSERT_TRUE(grown_while_open()) << writes << " writes";

  for (const fs::path& path : {kept, reopened}) {
    const std::uint64_t size = fs::file_size(path);
    EXPECT_EQ(size, writes * line.size());
    ASSERT_FALSE(settles_at(host, path, size).is_null()) << path;
    // About one a second, plus the first write and the close.
    const std::size_t records = host.changes_for(path).size();
    EXPECT_LE(records, static_cast<std::size_t>(seconds) + 3)
        << path << " after " << seconds << " s and " << writes << " writes";
  }
}

TEST_F(WatchTest, IgnoresChangesDeeperThan48Levels) {
  fs::path level47 = root;
  for (int i = 1; i <= 47; ++i) level47 /= "d" + std::to_string(i);
  fs::create_directories(level47 / "d48");
  if (testing::under_wine())
    GTEST_SKIP() << "Wine reports nothing this deep in a tree made before the watch";
  start();

  write_file(level47 / "d48" / "f49", 1);  // 49 components below the root
  write_file(level47 / "f48", 1);          // 48
  EXPECT_FALSE(host.wait_for_change(level47 / "f48", "upsert").is_null());
  await_marker("marker");
  EXPECT_TRUE(host.changes_for(level47 / "d48" / "f49").empty());
}

TEST_F(WatchTest, StartingTheSameRootTwiceLeavesOneWatch) {
  start();
  // Where names ignore case, the root in other letters is the same root.
  const std::string other_letters = testing::native_key(root.string());
  if (other_letters != root.string()) {
    const Reply spelt = start_watch(host, state, other_letters);
    ASSERT_TRUE(spelt.is_ok()) << spelt.error_text();
  }
  const Reply again =
      start_watch(host, state, " " + root.string() + testing::native_separator() + " ");
  ASSERT_TRUE(again.is_ok()) << again.error_text();
  {
    std::lock_guard lock(state.mutex);
    ASSERT_EQ(state.watches.size(), 1u);
    EXPECT_EQ(state.watches[0].root, root.string());
  }
  ASSERT_TRUE(eventually([&] { return state.workers->running() == 1; }));

  // Moved in whole: one notification, so a second record could only come from a second
  // watch.
  write_file(outside / "once.txt", 1);
  fs::rename(outside / "once.txt", root / "once.txt");
  EXPECT_FALSE(host.wait_for_change(root / "once.txt", "upsert").is_null());
  await_marker("marker");
  EXPECT_EQ(host.changes_for(root / "once.txt").size(), 1u);
}

Reply call(Dispatcher& dispatcher, std::string name, Json args) {
  std::promise<Reply> promise;
  dispatcher.invoke(std::move(name), std::move(args),
                    [&promise](const Reply& reply) { promise.set_value(reply); });
  return promise.get_future().get();
}

TEST_F(WatchTest, StopAnswersNullWhetherOrNotAnythingIsWatched) {
  Dispatcher dispatcher(host);
  register_watch_commands(dispatcher, host, state);

  Reply stopped = call(dispatcher, "watch_stop", Json::object());
  ASSERT_TRUE(stopped.is_ok());
  EXPECT_TRUE(stopped.value().is_null());

  const Reply started = call(dispatcher, "watch_start", {{"root", root.string()}});
  ASSERT_TRUE(started.is_ok()) << started.error_text();
  EXPECT_TRUE(started.value().is_null());
  EXPECT_EQ(watch_count(), 1u);

  for (int i = 0; i < 2; ++i) {
    stopped = call(dispatcher, "watch_stop", Json::object());
    ASSERT_TRUE(stopped.is_ok());
    EXPECT_TRUE(stopped.value().is_null());
    EXPECT_EQ(watch_count(), 0u);
  }
  // The worker ends by itself, promptly woken by the stop request.
  EXPECT_TRUE(eventually([&] { return state.workers->running() == 0; }));
}

using Clock = std::chrono::steady_clock;

// A reply and when it came.
struct TimedReply {
  Reply reply = Reply::ok();
  Clock::time_point at;
};

std::shared_future<TimedReply> send(Dispatcher& dispatcher, std::string name, Json args) {
  auto promise = std::make_shared<std::promise<TimedReply>>();
  std::shared_future<TimedReply> future = promise->get_future();
  dispatcher.invoke(std::move(name), std::move(args), [promise](const Reply& reply) {
    promise->set_value(TimedReply{reply, Clock::now()});
  });
  return future;
}

bool answered(const std::shared_future<TimedReply>& future) {
  return future.wait_for(0s) == std::future_status::ready;
}

// The inotify watches this process holds, as the kernel lists them.
std::size_t inotify_watches() {
  std::size_t count = 0;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc/self/fdinfo", error)) {
    std::ifstream in(entry.path());
    for (std::string line; std::getline(in, line);) {
      if (line.starts_with("inotify wd:")) ++count;
    }
  }
  return count;
}

// The whole application driven through its dispatcher, over a tree large enough that
// registering its directories takes clearly longer than a quick command may wait.
class WatchRegistrationTest : public testing::DataHomeTest {
 protected:
  static constexpr int kBranches = 500;
  static constexpr int kLeaves = 100;  // 50 000 directories in all

  void SetUp() override {
    DataHomeTest::SetUp();
#ifdef _WIN32
    if (std::string_view(::testing::UnitTest::GetInstance()->current_test_info()->name()) ==
        "AStopWhileATreeIsRegisteredLeavesNothingWatched") {
      GTEST_SKIP() << "counts the process's inotify watches in /proc, which Windows does not have";
    }
#endif
    // In memory where possible: removing 20 000 directories from a busy disk takes a minute.
    // (A Linux folder: Windows has none.)
    const fs::path memory = "/dev/shm";
    std::error_code error;
    const bool in_memory = testing::native_separator() == '/' && fs::is_directory(memory, error);
    const fs::path base = in_memory ? memory : scratch();
    root = base / ("vastmere-large-" + platform::random_hex(6));
    fs::create_directory(root);
    for (int i = 0; i < kBranches; ++i) {
      const fs::path branch = root / ("b" + std::to_string(i));
      fs::create_directory(branch);
      for (int j = 0; j < kLeaves; ++j) fs::create_directory(branch / std::to_string(j));
    }
    app = std::make_unique<Application>(host, StartOptions{});
  }

  void TearDown() override {
    app.reset();
    std::error_code ignored;
    fs::remove_all(root, ignored);
    DataHomeTest::TearDown();
  }

  Dispatcher& dispatcher() { return app->dispatcher(); }
  WatchState& state() { return app->states().get<WatchState>(); }
  std::size_t watch_count() {
    std::lock_guard lock(state().mutex);
    return state().watches.size();
  }

  // Well below the time the registration of the tree takes (0.25–0.4 s in memory on a
  // busy 2-core machine), far above a quick command's usual answer. A quick command that
  // waited for the registration would not be answered before it at all.
  static constexpr auto kQuickBound = 100ms;

  fs::path root;
  WatchHost host;
  std::unique_ptr<Application> app;  // destroyed before the host
};

TEST_F(WatchRegistrationTest, QuickCommandsAnswerWhileATreeIsRegistered) {
  const auto sent = Clock::now();
  std::shared_future<TimedReply> started =
      send(dispatcher(), "watch_start", {{"root", root.string()}});
  std::vector<Clock::duration> waits;  // of the scan_status calls answered before it
  while (!answered(started)) {
    const auto asked = Clock::now();
    const TimedReply status = send(dispatcher(), "scan_status", Json::object()).get();
    ASSERT_TRUE(status.reply.is_ok());
    EXPECT_EQ(status.reply.value(), false);
    if (!answered(started) || started.get().at > status.at) waits.push_back(status.at - asked);
    std::this_thread::sleep_for(10ms);
  }
  const TimedReply start = started.get();
  ASSERT_TRUE(start.reply.is_ok()) << start.reply.error_text();
  EXPECT_TRUE(start.reply.value().is_null());
  EXPECT_EQ(watch_count(), 1u);

  const auto ms = [](Clock::duration d) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  };
  RecordProperty("registration_ms", std::to_string(ms(start.at - sent)));
  ASSERT_FALSE(waits.empty()) << "no quick command was answered during " << ms(start.at - sent)
                              << " ms of registration";
  for (const Clock::duration wait : waits) EXPECT_LT(wait, kQuickBound) << ms(wait) << " ms";
}

TEST_F(WatchRegistrationTest, AStopWhileATreeIsRegisteredLeavesNothingWatched) {
  const std::size_t before = inotify_watches();
  std::shared_future<TimedReply> started =
      send(dispatcher(), "watch_start", {{"root", root.string()}});
  ASSERT_TRUE(eventually([&] { return inotify_watches() > before; }));  // registering now
  const TimedReply stopped = send(dispatcher(), "watch_stop", Json::object()).get();
  const TimedReply start = started.get();
  EXPECT_LT(stopped.at, start.at);  // the stop did come during the registration

  ASSERT_TRUE(stopped.reply.is_ok());
  ASSERT_TRUE(start.reply.is_ok()) << start.reply.error_text();
  EXPECT_TRUE(start.reply.value().is_null());
  EXPECT_EQ(watch_count(), 0u);
  EXPECT_TRUE(eventually([&] { return state().workers->running() == 0; }));
  EXPECT_TRUE(eventually([&] { return inotify_watches() == before; })) << inotify_watches();
}

TEST_F(WatchTest, ADirectoryMovedOutIsRemovedAndOneMovedInIsWatched) {
  fs::create_directory(root / "d");
  write_file(root / "d" / "inner.txt", 1);
  start();

  fs::rename(root / "d", outside / "d");
  ASSERT_FALSE(host.wait_for_change(root / "d", "remove").is_null());
  // What happens in the directory at its new place is no business of this watch.
  write_file(outside / "d" / "after.txt", 1);
  await_marker("marker");
  EXPECT_TRUE(host.changes_for(root / "d" / "after.txt").empty());

  if (testing::under_wine()) GTEST_SKIP() << "Wine does not watch inside a directory moved in";
  fs::rename(outside / "d", root / "back");
  const Json moved_in = host.wait_for_change(root / "back", "upsert");
  ASSERT_FALSE(moved_in.is_null());
  EXPECT_EQ(moved_in["is_dir"], true);
  write_file(root / "back" / "new.txt", 1);
  EXPECT_FALSE(host.wait_for_change(root / "back" / "new.txt", "upsert").is_null());
}

TEST_F(WatchTest, RefusesRootsThatAreNotPlainDirectories) {
  write_file(root / "file.txt", 1);
  testing::make_symlink(root, outside / "link");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {(root / "missing").string(), (root / "missing").string()},
      {(root / "file.txt").string(), (root / "file.txt").string()},
      {(outside / "link").string() + testing::native_separator(), (outside / "link").string()},
      {"relative/dir", "relative/dir"},
      {"  ", ""},
  };
  for (const auto& [argument, shown] : cases) {
    const Reply reply = start_watch(host, state, argument);
    ASSERT_FALSE(reply.is_ok()) << argument;
    EXPECT_EQ(reply.error_text(), "目录不存在：" + shown);
  }
  EXPECT_EQ(watch_count(), 0u);
  EXPECT_EQ(state.workers->running(), 0u);
}

// Lowers the system's inotify watch limit for one call and always puts it back.
class WatchLimit {
 public:
  static constexpr const char* kPath = "/proc/sys/fs/inotify/max_user_watches";
  explicit WatchLimit(const std::string& value) {
    std::ifstream in(kPath);
    if (!(in >> saved_)) return;
    std::ofstream out(kPath);
    lowered_ = static_cast<bool>(out << value << std::flush);
  }
  ~WatchLimit() {
    if (!saved_.empty()) std::ofstream(kPath) << saved_ << std::flush;
  }
  bool lowered() const { return lowered_; }

 private:
  std::string saved_;
  bool lowered_ = false;
};

TEST_F(WatchTest, AFullWatchTableNamesTheLimit) {
#ifdef _WIN32
  GTEST_SKIP() << "the watch table and its limit (fs.inotify.max_user_watches) are Linux's";
#endif
  fs::create_directories(root / "a" / "b");
  Reply reply = Reply::ok();
  {
    WatchLimit limit("1");
    if (!limit.lowered()) GTEST_SKIP() << "needs root to lower fs.inotify.max_user_watches";
    reply = start_watch(host, state, root.string());
  }
  ASSERT_FALSE(reply.is_ok());
  EXPECT_EQ(reply.error_text().rfind("无法监视该目录：", 0), 0u) << reply.error_text();
  EXPECT_NE(reply.error_text().find("fs.inotify.max_user_watches = 1"), std::string::npos)
      << reply.error_text();
  EXPECT_EQ(watch_count(), 0u);
  EXPECT_EQ(state.workers->running(), 0u);
}

// The platform watcher alone, with a callback that records its notifications.
class WatcherTest : public ::testing::Test {
 protected:
  ~WatcherTest() override {
    {
      std::lock_guard lock(mutex);
      hold = false;  // a failed test must not leave the notification thread blocked
    }
    changed.notify_all();
    watcher.reset();
  }

  void create() {
    auto created = platform::create_directory_watcher([this](platform::WatchEvent event) {
      std::unique_lock lock(mutex);
      if (hold) {
        held = true;
        changed.notify_all();
        changed.wait(lock, [this] { return !hold; });
      }
      events.push_back(std::move(event));
      changed.notify_all();
    });
    ASSERT_TRUE(created) << created.error();
    watcher = std::move(created.value());
    auto watched = watcher->watch_tree(fs::path(base.root()).string());
    ASSERT_TRUE(watched) << watched.error();
  }

  // The first notification that matches; the kind kError with no paths after kPatience.
  platform::WatchEvent wait_for(const std::function<bool(const platform::WatchEvent&)>& match) {
    std::unique_lock lock(mutex);
    platform::WatchEvent found;
    changed.wait_for(lock, kPatience, [&] {
      for (const auto& event : events) {
        if (match(event)) {
          found = event;
          return true;
        }
      }
      return false;
    });
    return found;
  }

  testing::TempTree base;
  std::mutex mutex;
  std::condition_variable changed;
  bool hold = false;  // the callback blocks while set, so the kernel's queue fills up
  bool held = false;
  std::vector<platform::WatchEvent> events;
  std::unique_ptr<platform::DirectoryWatcher> watcher;  // destroyed first
};

TEST_F(WatcherTest, PairsARenameAndHintsAtDirectories) {
  create();
  const std::string d = (fs::path(base.root()) / "d").string();
  const std::string e = (fs::path(base.root()) / "e").string();
  fs::create_directory(d);
  fs::rename(d, e);
  const auto renamed =
      wait_for([](const auto& event) { return event.kind == platform::WatchEventKind::kRenamed; });
  EXPECT_EQ(renamed.paths, (std::vector<std::string>{d, e}));
  EXPECT_TRUE(renamed.is_directory);
  std::lock_guard lock(mutex);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events[0].kind, platform::WatchEventKind::kCreated);
  EXPECT_EQ(events[0].paths, std::vector<std::string>{d});
  // Windows does not say what a created entry is; the hint is read when the notification
  // is handled, and by then the directory may already have its new name.
#ifndef _WIN32
  EXPECT_TRUE(events[0].is_directory);
#endif
}

TEST_F(WatcherTest, AnOverflowReportsWhatIsThereAndWatchingGoesOn) {
  std::size_t queue_limit = 16384;
  std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> queue_limit;
  hold = true;
  create();
  write_file(fs::path(base.root()) / "first", 1);
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, kPatience, [this] { return held; }));
  }
  // More creations than the kernel queues while the notification thread is busy.
  const std::size_t files = queue_limit + 64;
  for (std::size_t i = 0; i < files; ++i)
    write_file(fs::path(base.root()) / ("f" + std::to_string(i)), 0);
  {
    std::lock_guard lock(mutex);
    hold = false;
  }
  changed.notify_all();

  const auto overflow =
      wait_for([](const auto& event) { return event.kind == platform::WatchEventKind::kOverflow; });
  ASSERT_EQ(overflow.kind, platform::WatchEventKind::kOverflow);
  const auto has = [&](const std::string& name) {
    return std::find(overflow.paths.begin(), overflow.paths.end(),
                     (fs::path(base.root()) / name).string()) != overflow.paths.end();
  };
  EXPECT_TRUE(has("f0"));
  EXPECT_TRUE(has("f" + std::to_string(files - 1)));

  const std::string after = (fs::path(base.root()) / "after").string();
  write_file(after, 1);
  const auto created = wait_for([&](const auto& event) {
    return event.kind == platform::WatchEventKind::kCreated && event.paths[0] == after;
  });
  EXPECT_EQ(created.paths, std::vector<std::string>{after});
}

}  // namespace
}  // namespace vastmere::watch
