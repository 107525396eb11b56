// open_in_explorer, shell_context_menu and save_text_file through the dispatcher. The file
// manager is a stub on a real session bus (run under dbus-run-session); without one its
// tests skip, and the fallback to the default folder handler meets the private home's
// recording opener.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <future>
#include <mutex>
#include <string_view>
#include <thread>

#include "core/dispatcher.h"
#include "core/session_note.h"
#include "shell/shell_commands.h"
#include "support/capabilities.h"
#include "support/desktop_home.h"
#include "support/file_manager_stub.h"
#include "support/recording_host.h"

namespace vastmere {
namespace {

namespace fs = std::filesystem;

// A host whose main window takes context-menu requests, or has no window at all.
class MenuHost : public testing::RecordingHost {
 public:
  bool show_context_menu(const std::string& path) override {
    std::lock_guard lock(mutex_);
    if (!has_window) return false;
    menus_.push_back(path);
    return true;
  }
  std::vector<std::string> menus() {
    std::lock_guard lock(mutex_);
    return menus_;
  }
  std::atomic<bool> has_window = true;

  // As the desktop host's save dialog does when the user picks `path`.
  void choose(const std::string& path) {
    std::lock_guard lock(mutex_);
    chosen_.push_back(path);
  }
  SaveApproval approve_save(const std::string& path) override {
    std::lock_guard lock(mutex_);
    const auto it = std::find(chosen_.begin(), chosen_.end(), path);
    if (it == chosen_.end()) return SaveApproval::kNotChosen;
    chosen_.erase(it);
    return SaveApproval::kApproved;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> menus_;
  std::vector<std::string> chosen_;
};

Reply call(Dispatcher& dispatcher, std::string name, Json args) {
  std::promise<Reply> promise;
  dispatcher.invoke(std::move(name), std::move(args),
                    [&promise](const Reply& reply) { promise.set_value(reply); });
  return promise.get_future().get();
}

// The reply as one text: "null", or "error: " and the error.
std::string shown(const Reply& reply) {
  if (!reply.is_ok()) return "error: " + reply.error_text();
  return reply.value().dump();
}

class ShellCommandsTest : public testing::DesktopHomeTest {
 protected:
  void SetUp() override {
    DesktopHomeTest::SetUp();
    shell::register_shell_commands(dispatcher_, host_);
  }
  Reply call(std::string name, Json args) {
    return vastmere::call(dispatcher_, std::move(name), std::move(args));
  }

  MenuHost host_;
  Dispatcher dispatcher_{host_};
};

TEST_F(ShellCommandsTest, OpenInExplorerRefusesPathsThatLeadNowhere) {
  const fs::path dir = scratch() / "dir";
  fs::create_directories(dir);
  fs::create_symlink(scratch() / "gone", scratch() / "dangling");
  const std::string cases[] = {
      (scratch() / "missing.txt").string(),
      (scratch() / "dangling").string(),
      (scratch() / "missing" / "deeper").string(),
  };
  for (const std::string& path : cases) {
    for (const bool select : {true, false}) {
      EXPECT_EQ(shown(call("open_in_explorer", {{"path", path}, {"select", select}})),
                "error: 路径不存在：" + path);
    }
  }
  // The system would see `dir` alone: refused before the handler runs.
  EXPECT_EQ(shown(call("open_in_explorer",
                       {{"path", dir.string() + std::string(1, '\0') + "x"}, {"select", true}})),
            "error: command open_in_explorer: argument \"path\" is not a usable path: it "
            "contains a NUL character");
}

TEST_F(ShellCommandsTest, ContextMenuGoesToTheMainWindowForAnExistingPath) {
  const fs::path dir = scratch() / "a b";
  fs::create_directories(dir);
  put(dir / "f.txt", "x");

  EXPECT_EQ(shown(call("shell_context_menu", {{"path", dir.string() + "/"}})), "null");
  EXPECT_EQ(shown(call("shell_context_menu", {{"path", "  " + dir.string() + "//\t"}})), "null");
  EXPECT_EQ(shown(call("shell_context_menu", {{"path", (dir / "f.txt").string()}})), "null");
  EXPECT_EQ(host_.menus(),
            (std::vector<std::string>{dir.string(), dir.string(), (dir / "f.txt").string()}));

  EXPECT_EQ(shown(call("shell_context_menu", {{"path", (dir / "nope").string()}})),
            "error: 文件或目录不存在");
  host_.has_window = false;
  EXPECT_EQ(shown(call("shell_context_menu", {{"path", dir.string()}})), "error: 主窗口未就绪");
  EXPECT_EQ(host_.menus().size(), 3u);
}

TEST_F(ShellCommandsTest, SaveTextFileWritesTheExactBytes) {
  const fs::path csv = scratch() / "导出.csv";
  const std::string text = "\xEF\xBB\xBF路径,大小\r\n/a,1\r\n";
  host_.choose(csv.string());
  EXPECT_EQ(shown(call("save_text_file", {{"path", csv.string()}, {"contents", text}})), "null");
  EXPECT_EQ(contents(csv), text);
  // A new file gets the mode any program's new file gets.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(fs::status(csv).permissions(), static_cast<fs::perms>(0666 & ~mask));
}

TEST_F(ShellCommandsTest, SaveTextFileReplacesTheContentsInPlace) {
  const fs::path csv = scratch() / "old.csv";
  put(csv, std::string(5000, 'o'));
  fs::permissions(csv, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  const fs::path link = scratch() / "link.csv";
  fs::create_hard_link(csv, link);

  host_.choose(csv.string());
  EXPECT_EQ(shown(call("save_text_file", {{"path", csv.string()}, {"contents", "new"}})), "null");
  EXPECT_EQ(contents(csv), "new");
  // The same file, not a new one renamed over it.
  EXPECT_EQ(contents(link), "new");
  EXPECT_EQ(fs::status(csv).permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

  host_.choose(csv.string());
  EXPECT_EQ(shown(call("save_text_file", {{"path", csv.string()}, {"contents", ""}})), "null");
  EXPECT_EQ(fs::file_size(csv), 0u);
}

TEST_F(ShellCommandsTest, SaveTextFileReportsWhatCannotBeWritten) {
  put(scratch() / "plain", "keep");
  fs::create_directories(scratch() / "folder");
  const std::string cases[] = {
      (scratch() / "plain" / "x.csv").string(),  // below a file
      (scratch() / "folder").string(),           // a directory
      (scratch() / "no" / "such" / "x.csv").string(),
  };
  for (const std::string& path : cases) {
    host_.choose(path);
    const Reply reply = call("save_text_file", {{"path", path}, {"contents", "data"}});
    ASSERT_FALSE(reply.is_ok()) << path;
    EXPECT_TRUE(reply.error_text().starts_with("写入失败：")) << reply.error_text();
    EXPECT_GT(reply.error_text().size(), std::string("写入失败：").size());
  }
  const Reply nul = call("save_text_file",
                         {{"path", (scratch() / "x.csv").string() + std::string(1, '\0') + ".txt"},
                          {"contents", "data"}});
  EXPECT_EQ(nul.error_text(),
            "command save_text_file: argument \"path\" is not a usable path: it contains a NUL "
            "character");
  EXPECT_EQ(contents(scratch() / "plain"), "keep");
  EXPECT_FALSE(fs::exists(scratch() / "x.csv"));
}

// Whatever reaches the command, it writes only a plain file of its own name: never through
// a link, never into a pipe, a device, a directory or the kernel's files.
TEST_F(ShellCommandsTest, SaveTextFileWritesOnlyARegularFileItself) {
  const fs::path home = scratch() / "home";
  put(home / ".bashrc", "keep");
  fs::create_directories(home / "dir");
  const fs::path fifo = scratch() / "fifo.csv";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_symlink(home / ".bashrc", scratch() / "to-file.csv");
  fs::create_symlink(home / "dir", scratch() / "to-dir.csv");
  fs::create_symlink(home / "made-by-link.csv", scratch() / "dangling.csv");

  struct Case {
    const char* what;
    std::string path;
    const char* error;
  };
  const char* const kLink = "error: 写入失败：目标是链接，不会写入它指向的文件";
  const char* const kNotFile = "error: 写入失败：目标不是普通文件";
  const Case cases[] = {
      {"a link to a file", (scratch() / "to-file.csv").string(), kLink},
      {"a link to a directory", (scratch() / "to-dir.csv").string(), kLink},
      {"a link to nothing yet", (scratch() / "dangling.csv").string(), kLink},
      {"a named pipe", fifo.string(), kNotFile},
      {"a directory", (home / "dir").string(), kNotFile},
      {"a device", "/dev/null", kNotFile},
      {"the process's memory", "/proc/self/mem", kNotFile},
  };
  for (const Case& c : cases) {
    host_.choose(c.path);
    EXPECT_EQ(shown(call("save_text_file", {{"path", c.path}, {"contents", "pwned"}})), c.error)
        << c.what;
  }
  EXPECT_EQ(contents(home / ".bashrc"), "keep");
  EXPECT_TRUE(fs::is_empty(home / "dir"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(home / "made-by-link.csv")));
  EXPECT_TRUE(fs::is_symlink(scratch() / "to-file.csv"));
  EXPECT_TRUE(fs::is_fifo(fifo));
}

// Only where the host's save dialog put it: the page cannot name a file of its own.
TEST_F(ShellCommandsTest, SaveTextFileWritesOnlyWhatTheSaveDialogReturned) {
  const fs::path chosen = scratch() / "chosen.csv";
  const fs::path other = scratch() / "other.csv";
  host_.choose(chosen.string());
  const char* const kNotChosen = "error: 只能写入在保存对话框中选定的文件";
  EXPECT_EQ(shown(call("save_text_file", {{"path", other.string()}, {"contents", "x"}})),
            kNotChosen);
  // The same file by another name is another path.
  EXPECT_EQ(shown(call("save_text_file",
                       {{"path", (scratch() / "." / "chosen.csv").string()}, {"contents", "x"}})),
            kNotChosen);
  EXPECT_FALSE(fs::exists(other));
  EXPECT_FALSE(fs::exists(chosen));

  EXPECT_EQ(shown(call("save_text_file", {{"path", chosen.string()}, {"contents", "a,b"}})),
            "null");
  EXPECT_EQ(contents(chosen), "a,b");
  // One choice, one write.
  EXPECT_EQ(shown(call("save_text_file", {{"path", chosen.string()}, {"contents", "again"}})),
            kNotChosen);
  EXPECT_EQ(contents(chosen), "a,b");

  // A host without a save dialog (the browser's) writes no file for the page at all.
  testing::RecordingHost browser_like;
  Dispatcher dispatcher(browser_like);
  shell::register_shell_commands(dispatcher, browser_like);
  EXPECT_EQ(shown(vastmere::call(dispatcher, "save_text_file",
                                 {{"path", other.string()}, {"contents", "x"}})),
            "error: 浏览器模式下导出以浏览器下载保存，不直接写入文件");
  EXPECT_FALSE(fs::exists(other));
}

TEST_F(ShellCommandsTest, SaveTextFileIntoAReadOnlyFolderFails) {
  const fs::path locked = scratch() / "locked";
  fs::create_directories(locked);
  fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
  MenuHost host;
  Reply reply = Reply::ok();
  {
    // Capabilities are per thread and inherited: the dispatcher's threads start after this.
    testing::PermissionChecksEnforced as_a_user;
    ASSERT_TRUE(as_a_user.enforced());
    Dispatcher dispatcher(host);
    shell::register_shell_commands(dispatcher, host);
    host.choose((locked / "x.csv").string());
    reply = vastmere::call(dispatcher, "save_text_file",
                           {{"path", (locked / "x.csv").string()}, {"contents", "data"}});
  }
  fs::permissions(locked, fs::perms::owner_all);
  EXPECT_EQ(shown(reply), "error: 写入失败：Permission denied");
  EXPECT_FALSE(fs::exists(locked / "x.csv"));
}

// The file manager on the session bus, and the fallback when there is none.
class ShellFileManagerBus : public ShellCommandsTest {
 protected:
  // An application's %u argument: a local file may come as its URI or as its path.
  static bool names_folder(const std::string& argument, const fs::path& folder) {
    return argument == file_uri(folder.string()) || argument == folder.string();
  }
};

TEST_F(ShellFileManagerBus, ShowsItemsAndFoldersThroughTheBus) {
  if (!testing::session_bus_configured())
    GTEST_SKIP() << "no session bus: run under dbus-run-session";
  testing::FileManagerStub stub;
  if (!stub.problem().empty()) GTEST_SKIP() << stub.problem();

  const fs::path dir = scratch() / "Data";
  const fs::path file = dir / "a b 文.txt";
  put(file, "x");
  EXPECT_EQ(shown(call("open_in_explorer", {{"path", file.string()}, {"select", true}})), "null");
  EXPECT_EQ(shown(call("open_in_explorer", {{"path", dir.string()}, {"select", false}})), "null");

  const auto calls = stub.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].method, "ShowItems");
  EXPECT_EQ(calls[0].uris, std::vector<std::string>{file_uri(file.string())});
  EXPECT_EQ(calls[1].method, "ShowFolders");
  EXPECT_EQ(calls[1].uris, std::vector<std::string>{file_uri(dir.string())});
  // The text as it crossed the bus, for the name with a space and a CJK character.
  EXPECT_TRUE(calls[0].uris[0].ends_with("/Data/a%20b%20%E6%96%87.txt")) << calls[0].uris[0];
}

TEST_F(ShellFileManagerBus, ASlowFileManagerDoesNotHoldUpOtherCommands) {
  if (!testing::session_bus_configured())
    GTEST_SKIP() << "no session bus: run under dbus-run-session";
  testing::FileManagerStub stub(std::chrono::seconds(3));
  if (!stub.problem().empty()) GTEST_SKIP() << stub.problem();
  const fs::path file = scratch() / "slow.txt";
  put(file, "x");

  std::promise<Reply> shown_reply;
  dispatcher_.invoke("open_in_explorer", {{"path", file.string()}, {"select", true}},
                     [&shown_reply](const Reply& reply) { shown_reply.set_value(reply); });
  // While the file manager takes its time, a quick command still answers at once.
  std::promise<Reply> quick;
  host_.choose((scratch() / "q.txt").string());
  const auto asked = std::chrono::steady_clock::now();
  dispatcher_.invoke("save_text_file",
                     {{"path", (scratch() / "q.txt").string()}, {"contents", "q"}},
                     [&quick](const Reply& reply) { quick.set_value(reply); });
  auto answer = quick.get_future();
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(2)), std::future_status::ready);
  EXPECT_TRUE(answer.get().is_ok());
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(2));
  EXPECT_EQ(shown(shown_reply.get_future().get()), "null");
  EXPECT_EQ(stub.calls().size(), 1u);
}

TEST_F(ShellFileManagerBus, WithoutAFileManagerTheFolderOpensWithItsDefaultHandler) {
  if (!testing::wait_until_file_manager_gone()) {
    GTEST_SKIP() << "a file manager is on this session bus";
  }
  const fs::path dir = scratch() / "Data";
  const fs::path file = dir / "a b.txt";
  put(file, "x");

  std::size_t before = opened().size();
  EXPECT_EQ(shown(call("open_in_explorer", {{"path", file.string()}, {"select", true}})), "null");
  ASSERT_TRUE(wait_for_opened(before));
  EXPECT_PRED2(names_folder, opened().back(), dir);  // the folder, nothing to select in it

  before = opened().size();
  EXPECT_EQ(shown(call("open_in_explorer", {{"path", dir.string()}, {"select", false}})), "null");
  ASSERT_TRUE(wait_for_opened(before));
  EXPECT_PRED2(names_folder, opened().back(), dir);
}

// Notes the commands leave for the session log, collected for the test that installs this.
std::mutex notes_mutex;
std::vector<std::string> notes;
void collect_note(std::string_view level, std::string_view text) {
  std::lock_guard lock(notes_mutex);
  notes.push_back(std::string(level) + " " + std::string(text));
}

// Whether GIO now names any application for folders; it rereads the home's associations
// when they change, a moment later.
bool folder_application_is(bool wanted) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    GAppInfo* app = g_app_info_get_default_for_type("inode/directory", FALSE);
    const bool found = app != nullptr;
    if (app != nullptr) g_object_unref(app);
    if (found == wanted) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

TEST_F(ShellFileManagerBus, WithoutAnyApplicationForFoldersTheErrorSaysSoInChinese) {
  if (!testing::wait_until_file_manager_gone()) {
    GTEST_SKIP() << "a file manager is on this session bus";
  }
  const fs::path associations = home().config / "mimeapps.list";
  const std::string kept = contents(associations);
  put(associations, "[Removed Associations]\ninode/directory=vastmere-test-opener.desktop\n");
  struct Restore {
    ~Restore() {
      put(file, text);
      EXPECT_TRUE(folder_application_is(true)) << "the test opener did not come back";
    }
    fs::path file;
    std::string text;
  } restore{associations, kept};
  if (!folder_application_is(false)) {
    GTEST_SKIP() << "an application for folders is installed on this system";
  }
  const fs::path dir = scratch() / "Data";
  put(dir / "a.txt", "x");
  {
    std::lock_guard lock(notes_mutex);
    notes.clear();
  }
  set_note_writer(&collect_note);
  const std::size_t opened_before = opened().size();

  for (const bool select : {false, true}) {
    const std::string path = (select ? dir / "a.txt" : dir).string();
    EXPECT_EQ(shown(call("open_in_explorer", {{"path", path}, {"select", select}})),
              "error: 没有可打开文件夹的应用");
  }
  set_note_writer(nullptr);

  EXPECT_EQ(opened().size(), opened_before);
  std::lock_guard lock(notes_mutex);
  ASSERT_EQ(notes.size(), 2u);
  // The system's own words stay in the log.
  EXPECT_TRUE(
      notes[0].starts_with("warn 在文件管理器中显示失败：" + dir.string() + "：file manager: "))
      << notes[0];
  EXPECT_NE(notes[0].find("; default handler: "), std::string::npos) << notes[0];
}

}  // namespace
}  // namespace vastmere
