// recycle_delete on a private home: items land in its freedesktop.org trash with their
// info files; refused and untrashable paths come back in input order and stay where they
// were; long lists report progress and stop on recycle_stop. Also the progress throttle,
// on a clock of its own.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>

#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <optional>

#include "core/dispatcher.h"
#include "platform/shell.h"
#include "shell/recycle.h"
#include "shell/shell_commands.h"
#include "support/bind_mount.h"
#include "support/capabilities.h"
#include "support/desktop_home.h"
#include "support/recording_host.h"

namespace vastmere {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class RecycleTest : public testing::DesktopHomeTest {
 protected:
  void SetUp() override {
    DesktopHomeTest::SetUp();
    shell::register_shell_commands(dispatcher_, host_);
  }

  // The command's result; its progress messages are in progress().
  Json recycle(const std::vector<std::string>& paths) {
    std::promise<Reply> promise;
    dispatcher_.invoke("recycle_delete", {{"paths", paths}, {"progress", {{"__channel", "p"}}}},
                       [&promise](const Reply& reply) { promise.set_value(reply); });
    const Reply reply = promise.get_future().get();
    EXPECT_TRUE(reply.is_ok()) << reply.error_text();
    return reply.value();
  }
  std::vector<Json> progress() {
    std::vector<Json> messages;
    for (const auto& [name, payload] : host_.named("channel")) {
      EXPECT_EQ(payload["id"], "p");
      messages.push_back(payload["message"]);
    }
    return messages;
  }

  std::string make_file(const fs::path& file, const std::string& text) {
    put(file, text);
    return file.string();
  }

  // Where the trash keeps the item that was at `original`, found through its info file.
  static std::optional<fs::path> trashed(const std::string& original) {
    if (!fs::exists(home().trash_info())) return std::nullopt;
    const std::string line = "Path=" + escape_path(original);
    for (const auto& entry : fs::directory_iterator(home().trash_info())) {
      std::ifstream in(entry.path());
      for (std::string text; std::getline(in, text);) {
        if (text == line) return home().trash_files() / entry.path().stem();
      }
    }
    return std::nullopt;
  }

  Reply call(const std::string& name, const Json& args) {
    std::promise<Reply> promise;
    dispatcher_.invoke(name, args, [&promise](const Reply& reply) { promise.set_value(reply); });
    return promise.get_future().get();
  }

  testing::RecordingHost host_;
  Dispatcher dispatcher_{host_};
};

using testing::BindMount;

TEST_F(RecycleTest, DirectoryOfFilesLandsInTheTrashWithItsInfo) {
  const fs::path dir = scratch() / "photos";
  make_file(dir / "a.jpg", "abc");
  make_file(dir / "2024 夏天" / "b c.txt", "hello");
  make_file(dir / "empty", "");

  EXPECT_EQ(recycle({dir.string()}), Json::array());

  EXPECT_FALSE(fs::exists(dir));
  const auto copy = trashed(dir.string());
  ASSERT_TRUE(copy) << "no info file names " << dir;
  EXPECT_EQ(contents(*copy / "a.jpg"), "abc");
  EXPECT_EQ(contents(*copy / "2024 夏天" / "b c.txt"), "hello");
  EXPECT_TRUE(fs::is_regular_file(*copy / "empty"));
  const std::string info =
      contents(home().trash_info() / (copy->filename().string() + ".trashinfo"));
  EXPECT_TRUE(info.starts_with("[Trash Info]\n")) << info;
  EXPECT_NE(info.find("\nDeletionDate="), std::string::npos) << info;

  const auto messages = progress();
  ASSERT_FALSE(messages.empty());
  // Members in their documented order.
  EXPECT_EQ(messages.front().dump(),
            Json({{"current", dir.string()}, {"total", 0}, {"done", 0}}).dump());
  for (const Json& message : messages) EXPECT_EQ(message["current"], dir.string());
}

TEST_F(RecycleTest, RefusedPathsComeBackInOrderUntouched) {
  const std::string kept = make_file(scratch() / "kept.txt", "keep me");
  make_file(scratch() / "good" / "x", "x");
  const std::string good = (scratch() / "good").string();
  const std::vector<std::string> refused = {
      (scratch() / "missing").string(),  // nothing there
      "relative/kept.txt",               // not absolute
      "relative/../../../../usr",        // not absolute, whatever it would name
  };
  std::vector<std::string> paths = refused;
  paths.insert(paths.begin() + 1, good);

  EXPECT_EQ(recycle(paths), Json(refused));

  EXPECT_EQ(contents(kept), "keep me");
  EXPECT_FALSE(fs::exists(good));
  EXPECT_TRUE(trashed(good));
  // Only the one path that reached the trash said anything.
  const auto messages = progress();
  ASSERT_FALSE(messages.empty());
  for (const Json& message : messages) EXPECT_EQ(message["current"], good);

  // A NUL would make the system see `kept` alone: the whole call is refused before any
  // item moves.
  make_file(scratch() / "other", "o");
  std::promise<Reply> promise;
  dispatcher_.invoke(
      "recycle_delete",
      {{"paths", {(scratch() / "other").string(), kept + std::string(1, '\0') + "tail"}},
       {"progress", {{"__channel", "p"}}}},
      [&promise](const Reply& reply) { promise.set_value(reply); });
  EXPECT_EQ(promise.get_future().get().error_text(),
            "command recycle_delete: argument \"paths\" is not a usable path: it contains a NUL "
            "character");
  EXPECT_EQ(contents(kept), "keep me");
  EXPECT_TRUE(fs::exists(scratch() / "other"));
}

// The system's trees, the home and mount points never go, however they are spelled: the
// call is refused with a text that names the item, and nothing in it moves. Links to them
// are only links, and what lies below them is not refused here.
TEST_F(RecycleTest, RefusesSystemTreesTheHomeAndMountPointsByName) {
  const std::string home = DesktopHomeTest::home().root.string();
  ASSERT_EQ(std::string(std::getenv("HOME")), home);
  fs::create_directory_symlink("/", scratch() / "to-root");
  fs::create_directory_symlink(home, scratch() / "to-home");
  fs::create_directory_symlink("/usr", scratch() / "to-usr");
  struct Case {
    std::string path;
    std::string error;
  };
  std::vector<Case> cases = {
      {"/", "不能把系统目录 / 移到回收站"},
      {"//", "不能把系统目录 / 移到回收站"},
      {"/proc/..", "不能把系统目录 / 移到回收站"},
      {"/usr", "不能把系统目录 /usr 移到回收站"},
      {"/usr/", "不能把系统目录 /usr 移到回收站"},
      {"/usr/.", "不能把系统目录 /usr 移到回收站"},
      {"//usr//", "不能把系统目录 /usr 移到回收站"},
      {"/var/tmp/..", "不能把系统目录 /var 移到回收站"},
      {"/etc", "不能把系统目录 /etc 移到回收站"},
      {"/bin", "不能把系统目录 /bin 移到回收站"},  // a link to usr/bin on a merged /usr
      {"/proc/", "不能把系统目录 /proc 移到回收站"},
      {"/srv", "不能把系统目录 /srv 移到回收站"},
      {(scratch() / "to-root" / "usr").string(), "不能把系统目录 /usr 移到回收站"},
      {home, "不能把主目录 " + home + " 移到回收站"},
      {home + "/", "不能把主目录 " + home + " 移到回收站"},
      {home + "/.local/..", "不能把主目录 " + home + " 移到回收站"},
  };
  struct stat shm {};
  struct stat dev {};
  if (::stat("/dev/shm", &shm) == 0 && ::stat("/dev", &dev) == 0 && shm.st_dev != dev.st_dev) {
    cases.push_back({"/dev/shm/", "不能把挂载点 /dev/shm 移到回收站"});
    cases.push_back(
        {(scratch() / "to-root" / "dev" / "shm").string(), "不能把挂载点 /dev/shm 移到回收站"});
  } else {
    std::cerr << "no mount at /dev/shm on this system\n";
  }

  const std::string kept = make_file(scratch() / "kept.txt", "keep me");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::promise<Reply> promise;
    dispatcher_.invoke("recycle_delete",
                       {{"paths", {kept, c.path}}, {"progress", {{"__channel", "p"}}}},
                       [&promise](const Reply& reply) { promise.set_value(reply); });
    const Reply reply = promise.get_future().get();
    ASSERT_FALSE(reply.is_ok());
    EXPECT_EQ(reply.error_text(), c.error);
    // Refused as a whole: not even the harmless item before it moved.
    EXPECT_EQ(contents(kept), "keep me");
  }
  EXPECT_TRUE(progress().empty());

  // Below the trees nothing is refused by name (the user's rights still apply).
  for (const char* below : {"/var/tmp/vastmere-none", "/usr/share", "/etc/../usr/share"}) {
    EXPECT_FALSE(platform::TrashGuard(std::string()).refusal(below)) << below;
  }
  // A link is itself the item: it goes, and what it leads to stays.
  const std::vector<std::string> links = {(scratch() / "to-usr").string(),
                                          (scratch() / "to-home").string(),
                                          (scratch() / "to-root").string()};
  EXPECT_EQ(recycle(links), Json::array());
  for (const std::string& link : links) {
    EXPECT_FALSE(fs::is_symlink(link)) << link;
    EXPECT_TRUE(trashed(link)) << link;
  }
  EXPECT_TRUE(fs::is_directory("/usr"));
  EXPECT_TRUE(fs::is_directory(home));
}

// Taking a directory above the home or the data directory would take them along. HOME and
// the data home point into the scratch directory here, so that only the test's own tree is
// at stake (GLib keeps the shared home's trash). By name, through linked parents, and by
// identity: a bind mount names the same directory as another.
TEST_F(RecycleTest, RefusesTheHomeTheDataDirectoryAndEveryDirectoryAboveThem) {
  const fs::path people = scratch() / "people";
  const fs::path home = people / "me";
  const fs::path data_home = scratch() / "xdg" / "data";
  const fs::path data = data_home / "com.vastmere.app";
  const std::string kept = make_file(home / "docs" / "kept.txt", "mine");
  const std::string state = make_file(data / "state.json", "{}");
  setenv("HOME", home.c_str(), 1);
  set_data_home(data_home);
  fs::create_directory_symlink(people, scratch() / "to-people");
  fs::create_directory_symlink(scratch(), scratch() / "to-scratch");
  const std::string harmless = make_file(scratch() / "elsewhere" / "x.txt", "x");

  const auto home_text = [](const fs::path& item) {
    return "不能把主目录 " + item.string() + " 移到回收站";
  };
  const auto above_home = [](const fs::path& item) {
    return "不能把包含主目录的目录 " + item.string() + " 移到回收站";
  };
  const auto data_text = [](const fs::path& item) {
    return "不能把应用数据目录 " + item.string() + " 移到回收站";
  };
  const auto above_data = [](const fs::path& item) {
    return "不能把包含应用数据目录的目录 " + item.string() + " 移到回收站";
  };
  struct Case {
    std::string path;
    std::string error;
  };
  std::vector<Case> cases = {
      {people.string(), above_home(people)},
      {people.string() + "/", above_home(people)},
      {home.string() + "/..", above_home(people)},
      {scratch().string(), above_home(scratch())},
      {(scratch() / "to-people" / "me").string(), home_text(home)},
      {(scratch() / "to-scratch" / "people").string(), above_home(people)},
      {data.string(), data_text(data)},
      {data.string() + "/.", data_text(data)},
      {data_home.string(), above_data(data_home)},
      {(scratch() / "xdg").string(), above_data(scratch() / "xdg")},
      {(scratch() / "to-scratch" / "xdg" / "data").string(), above_data(data_home)},
  };
  const fs::path bound = scratch() / "bound";
  BindMount bind(people, bound);
  if (bind.mounted()) {
    cases.push_back({(bound / "me").string(), home_text(bound / "me")});
    cases.push_back({(bound / "me" / ".").string(), home_text(bound / "me")});
    cases.push_back({bound.string(), above_home(bound)});
  } else {
    std::cerr << "cannot bind-mount here: the identity cases are left out\n";
  }

  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const Reply reply =
        call("recycle_delete", {{"paths", {harmless, c.path}}, {"progress", {{"__channel", "p"}}}});
    ASSERT_FALSE(reply.is_ok());
    EXPECT_EQ(reply.error_text(), c.error);
    EXPECT_EQ(contents(harmless), "x");
    EXPECT_EQ(contents(kept), "mine");
    EXPECT_EQ(contents(state), "{}");
  }
  EXPECT_TRUE(progress().empty());

  // The caller that skips the call's check: each item is refused on its own all the same.
  std::vector<std::string> direct = {people.string(), data.string(), scratch().string()};
  if (bind.mounted()) direct.push_back((bound / "me").string());
  EXPECT_EQ(shell::recycle_paths(direct, [](const Json&) {}), direct);
  EXPECT_EQ(contents(kept), "mine");
  EXPECT_EQ(contents(state), "{}");
  EXPECT_FALSE(trashed(people.string()));

  // What lies below them still goes.
  EXPECT_EQ(recycle({(home / "docs").string(), harmless}), Json::array());
  EXPECT_TRUE(trashed((home / "docs").string()));
  EXPECT_TRUE(trashed(harmless));
}

// A long list, mostly paths with nothing there and a few real files among them, is
// answered in full and reports progress as it goes. The time it takes is printed, not
// asserted: a loaded machine may be slow.
TEST_F(RecycleTest, AHundredThousandPathsAreAnsweredWithProgress) {
  constexpr std::size_t kPaths = 100'000;
  fs::create_directories(scratch() / "gone");
  std::vector<std::string> paths;
  std::vector<std::string> missing;
  std::vector<std::string> real;
  for (std::size_t i = 0; i < kPaths; ++i) {
    if (i % 20'000 == 7) {
      real.push_back(make_file(scratch() / "real" / ("f" + std::to_string(i)), "r"));
      paths.push_back(real.back());
    } else {
      missing.push_back((scratch() / "gone" / ("f" + std::to_string(i))).string());
      paths.push_back(missing.back());
    }
  }

  const auto started = std::chrono::steady_clock::now();
  const Json failed = recycle(paths);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - started);
  std::cout << kPaths << " paths answered in " << took.count() << " ms\n";

  // Compared whole, reported short: a hundred thousand paths make no readable message.
  EXPECT_TRUE(failed == Json(missing)) << failed.size() << " paths came back";
  for (const std::string& file : real) {
    EXPECT_FALSE(fs::exists(file)) << file;
    EXPECT_TRUE(trashed(file)) << file;
  }
  const auto messages = progress();
  ASSERT_FALSE(messages.empty());
  std::cout << messages.size() << " progress messages\n";
  std::uint64_t done = 0;
  for (const Json& message : messages) {
    ASSERT_TRUE(message["current"].is_string()) << message;
    EXPECT_GE(message["done"].get<std::uint64_t>(), done) << message;
    done = message["done"].get<std::uint64_t>();
  }
  EXPECT_EQ(messages.back()["total"], kPaths);
}

// recycle_stop ends every running call after the item in hand; the paths it did not reach
// come back as not recycled, and a later call is not stopped by it.
TEST_F(RecycleTest, StopEndsTheCallAfterTheCurrentItem) {
  const std::string first = make_file(scratch() / "first.txt", "1");
  const std::string last = make_file(scratch() / "last.txt", "2");
  std::vector<std::string> paths = {first};
  for (int i = 0; i < 50'000; ++i)
    paths.push_back((scratch() / ("none-" + std::to_string(i))).string());
  paths.push_back(last);

  // Stopped while the first item is on its way, before it is done.
  std::atomic<bool> stopped = false;
  host_.on_event = [&](const testing::RecordingHost::Event& event) {
    if (event.first != "channel" || stopped.exchange(true)) return;
    const Reply reply = call("recycle_stop", Json::object());
    EXPECT_TRUE(reply.is_ok()) << reply.error_text();
  };
  const Json failed = recycle(paths);
  host_.on_event = nullptr;
  ASSERT_TRUE(stopped);

  EXPECT_TRUE(failed == Json(std::vector<std::string>(paths.begin() + 1, paths.end())))
      << failed.size() << " paths came back";
  EXPECT_TRUE(trashed(first));
  EXPECT_EQ(contents(last), "2");

  EXPECT_TRUE(call("recycle_stop", Json::object()).is_ok());  // with nothing running
  EXPECT_EQ(recycle({last}), Json::array());
  EXPECT_TRUE(trashed(last));
}

// [a, b] where a cannot go to the trash: a comes back and stays whole, b goes.
TEST_F(RecycleTest, AnUntrashableItemStaysWhileTheNextGoesToTheTrash) {
  struct Case {
    const char* name;
    // Makes `a` where it cannot be trashed and returns it; empty when this system cannot.
    std::function<std::string(const fs::path& at)> make;
    std::function<void(const std::string& a)> clean_up;
  };
  const Case cases[] = {
      {"in a folder the user may not change",
       [this](const fs::path& at) {
         const std::string a = make_file(at / "locked" / "a.txt", "stays");
         fs::permissions(at / "locked", fs::perms::owner_read | fs::perms::owner_exec);
         return a;
       },
       [](const std::string& a) {
         fs::permissions(fs::path(a).parent_path(), fs::perms::owner_all, fs::perm_options::add);
       }},
      // GIO keeps no trash on system-internal mounts such as /dev/shm.
      {"on a mount without a trash",
       [this](const fs::path& at) -> std::string {
         struct stat shm {};
         struct stat here {};
         if (::stat("/dev/shm", &shm) != 0 || ::stat(scratch().c_str(), &here) != 0 ||
             shm.st_dev == here.st_dev || ::access("/dev/shm", W_OK) != 0) {
           return {};
         }
         (void)at;
         return make_file(fs::path("/dev/shm") / ("vastmere-" + platform::random_hex(6)), "stays");
       },
       [](const std::string& a) { fs::remove(a); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path at = scratch() / platform::random_hex(4);
    const std::string a = c.make(at);
    if (a.empty()) {
      std::cerr << "not on this system: " << c.name << "\n";
      continue;
    }
    const std::string b = make_file(at / "b.txt", "goes");

    std::vector<Json> messages;
    std::vector<std::string> failed;
    {
      // Capabilities are per thread: the work runs here rather than in the dispatcher.
      testing::PermissionChecksEnforced as_a_user;
      ASSERT_TRUE(as_a_user.enforced());
      failed = shell::recycle_paths({a, b}, [&](const Json& m) { messages.push_back(m); });
    }
    EXPECT_EQ(failed, std::vector<std::string>{a});
    EXPECT_EQ(contents(a), "stays");
    EXPECT_FALSE(trashed(a)) << "a stale info file names " << a;
    EXPECT_FALSE(fs::exists(b));
    ASSERT_TRUE(trashed(b));
    EXPECT_EQ(contents(*trashed(b)), "goes");
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back()["current"], b);

    c.clean_up(a);
  }
}

TEST(RecycleProgressTest, ThrottlesToOneMessagePerIntervalButNeverTheFirstOrTheFirstTotal) {
  std::vector<std::string> sent;
  shell::RecycleProgress progress("/d", [&sent](const Json& m) { sent.push_back(m.dump()); });
  const auto t0 = shell::RecycleProgress::Clock::time_point();

  progress.begin_item("/d", t0);            // the first: sent
  progress.update(0, 0, t0 + 100ms);        // too soon
  progress.update(0, 0, t0 + 150ms);        // a full interval later: sent
  progress.update(10, 1, t0 + 160ms);       // the first total: sent at once
  progress.update(10, 2, t0 + 200ms);       // too soon
  progress.begin_item("/d/f", t0 + 300ms);  // too soon, but now current
  progress.update(10, 3, t0 + 310ms);       // sent, with the new current
  progress.update(20, 4, t0 + 320ms);       // a changed total is no first one: too soon

  EXPECT_EQ(sent, (std::vector<std::string>{
                      R"({"current":"/d","total":0,"done":0})",
                      R"({"current":"/d","total":0,"done":0})",
                      R"({"current":"/d","total":10,"done":1})",
                      R"({"current":"/d/f","total":10,"done":3})",
                  }));
}

}  // namespace
}  // namespace vastmere
