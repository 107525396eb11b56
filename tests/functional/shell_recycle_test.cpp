// recycle_delete on a private home: items land in its freedesktop.org trash with their
// info files; refused and untrashable paths come back in input order and stay where they
// were. Also the progress throttle, on a clock of its own.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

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

  testing::RecordingHost host_;
  Dispatcher dispatcher_{host_};
};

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
    EXPECT_FALSE(platform::trash_refusal(below)) << below;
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
