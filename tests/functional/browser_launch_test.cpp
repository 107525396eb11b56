// How `vastmere serve` opens the page in the user's browser, on the real program: the
// browser is a stand-in registered as the desktop's handler of web addresses, which records
// what it was given. Any local user can read a process's command line, so the secret must
// never be on it; it travels in a launch file only the owner can read.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/shell.h"
#include "support/data_home.h"
#include "support/loopback_http.h"

extern char** environ;

namespace vastmere {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::body_of;
using testing::http_exchange;
using testing::status_of;

bool wait_until(const std::function<bool()>& done, std::chrono::seconds limit = 30s) {
  for (auto until = std::chrono::steady_clock::now() + limit; !done();) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// `vastmere serve` with its standard output on a pipe, ended with SIGTERM as a user's
// interrupt would end it.
class ServeProcess {
 public:
  explicit ServeProcess(const std::vector<std::string>& environment) {
    int pipe_ends[2];
    if (::pipe2(pipe_ends, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    std::vector<char*> argv{const_cast<char*>(VASTMERE_PROGRAM), const_cast<char*>("serve"),
                            const_cast<char*>("--port"), const_cast<char*>("0"), nullptr};
    std::vector<char*> envp;
    for (const std::string& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
    if (::posix_spawn(&pid_, VASTMERE_PROGRAM, &actions, nullptr, argv.data(), envp.data()) != 0) {
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_ends[1]);
    output_ = ::fdopen(pipe_ends[0], "r");
  }
  ~ServeProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (output_ != nullptr) std::fclose(output_);
  }

  // The one line the program prints: the page's address with the secret.
  std::string address() {
    char line[512];
    if (output_ == nullptr || std::fgets(line, sizeof line, output_) == nullptr) return {};
    std::string text = line;
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }
  // Asks the program to end and waits for it; its exit status, or -1.
  int end() {
    if (pid_ <= 0) return -1;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  bool started() const { return pid_ > 0 && output_ != nullptr; }

 private:
  pid_t pid_ = -1;
  FILE* output_ = nullptr;
};

class BrowserLaunchTest : public testing::DataHomeTest {
 protected:
  void SetUp() override {
    DataHomeTest::SetUp();
    const fs::path data = scratch() / "data";
    const fs::path config = scratch() / "config";
    // The web browser: records its arguments, then what the file it was given holds and
    // who may read it. The arguments come last, when the rest is in place.
    const fs::path browser = scratch() / "browser";
    put(browser,
        "#!/bin/sh\n"
        "seen='" +
            seen("").string() +
            "'\n"
            "file=\"${1#file://}\"\n"
            "stat -c %a \"$file\" > \"${seen}mode\" 2>&1\n"
            "stat -c %a \"$(dirname \"$file\")\" > \"${seen}folder-mode\" 2>&1\n"
            "cat \"$file\" > \"${seen}html\" 2>&1\n"
            "printf '%s\\n' \"$0\" \"$@\" > \"${seen}argv.part\"\n"
            "mv \"${seen}argv.part\" \"${seen}argv\"\n");
    fs::permissions(browser, fs::perms::owner_all);
    // Whatever opens .html files is not the browser and must not be used.
    const fs::path html_opener = scratch() / "html-opener";
    put(html_opener, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + seen("html-opener").string() + "'\n");
    fs::permissions(html_opener, fs::perms::owner_all);
    put(data / "applications" / "stand-in.desktop",
        "[Desktop Entry]\nType=Application\nName=Stand-in browser\nExec=" + browser.string() +
            " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;text/html;\n");
    put(data / "applications" / "html-opener.desktop",
        "[Desktop Entry]\nType=Application\nName=HTML opener\nExec=" + html_opener.string() +
            " %u\nMimeType=text/html;\n");
    put(config / "mimeapps.list",
        "[Default Applications]\nx-scheme-handler/http=stand-in.desktop\n"
        "x-scheme-handler/https=stand-in.desktop\ntext/html=html-opener.desktop\n");

    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string text = *entry;
      const std::string name = text.substr(0, text.find('='));
      if (name == "XDG_CONFIG_HOME" || name == "XDG_DATA_HOME" || name == "DISPLAY" ||
          name == "WAYLAND_DISPLAY" || name == "DBUS_SESSION_BUS_ADDRESS") {
        continue;
      }
      environment_.push_back(text);
    }
    environment_.push_back("XDG_DATA_HOME=" + data.string());
    environment_.push_back("XDG_CONFIG_HOME=" + config.string());
  }

  fs::path seen(const std::string& what) const { return scratch() / ("seen-" + what); }
  fs::path runtime() const { return data_dir() / "runtime"; }

  // Waits for the stand-in browser to have run; its arguments, one a line.
  std::string browser_arguments() const {
    EXPECT_TRUE(wait_until([&] { return fs::exists(seen("argv")); }))
        << "the browser was not started";
    return contents(seen("argv"));
  }

  std::vector<std::string> environment_;
};

// The file the browser was given: its one argument, a path or a file:// address (the
// launcher gives either, as the browser's desktop entry asks). The scratch paths need no
// escapes.
fs::path launch_file_of(const std::string& arguments) {
  std::string given = arguments.substr(arguments.find('\n') + 1);
  if (given.ends_with('\n')) given.pop_back();
  if (given.starts_with("file://")) given.erase(0, 7);
  return given;
}

std::string bridge_call(std::uint16_t port, const std::string& secret) {
  const std::string body = R"({"cmd":"scan_status","args":{}})";
  return http_exchange(
      port, "POST /bridge/invoke HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                "\r\nX-Vastmere-Bridge: " + secret +
                "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
}

std::string get(std::uint16_t port, const std::string& target) {
  return http_exchange(
      port, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n");
}

TEST_F(BrowserLaunchTest, TheBrowsersCommandLineNamesAnOwnerOnlyFileThatLeadsToThePage) {
  ServeProcess serve(environment_);
  ASSERT_TRUE(serve.started());
  // Still printed for whoever opens the page by hand.
  const std::string url = serve.address();
  ASSERT_TRUE(url.starts_with("http://127.0.0.1:")) << url;
  const auto port = static_cast<std::uint16_t>(std::stoi(url.substr(url.rfind(':') + 1)));
  const std::string secret = url.substr(url.find("#k=") + 3);
  ASSERT_EQ(secret.size(), 32u);

  const std::string arguments = browser_arguments();
  EXPECT_EQ(arguments.find(secret), std::string::npos) << arguments;
  const fs::path launch_file = launch_file_of(arguments);
  ASSERT_EQ(launch_file.parent_path(), runtime()) << arguments;
  EXPECT_FALSE(fs::exists(seen("html-opener"))) << "opened by the handler of .html files";

  // Only its owner could read it or look into its folder.
  EXPECT_EQ(contents(seen("mode")), "600\n");
  EXPECT_EQ(contents(seen("folder-mode")), "700\n");
  const std::string html = contents(seen("html"));
  EXPECT_NE(html.find("<meta http-equiv=\"refresh\" content=\"0;url=" + url + "\">"),
            std::string::npos)
      << html;
  EXPECT_NE(html.find("location.replace(\"" + url + "\")"), std::string::npos) << html;
  EXPECT_NE(html.find("<a href=\"" + url + "\">"), std::string::npos) << html;

  // A request without the secret is not the page: the file stays.
  EXPECT_EQ(status_of(bridge_call(port, std::string(32, '0'))), 403);
  EXPECT_EQ(status_of(get(port, "/")), 200);
  EXPECT_TRUE(fs::exists(launch_file));
  // The page's first call with the secret: the file has served its purpose.
  const std::string answer = bridge_call(port, secret);
  EXPECT_EQ(body_of(answer), R"({"ok":false})") << answer;
  EXPECT_TRUE(wait_until([&] { return !fs::exists(launch_file); }, 5s));

  // Where the file leads still serves the page.
  const std::string page =
      get(port, url.substr(url.find('/', 7), url.find('#') - url.find('/', 7)));
  EXPECT_EQ(status_of(page), 200);
  EXPECT_NE(body_of(page).find("host.js"), std::string::npos);
  EXPECT_EQ(serve.end(), 0);
}

TEST_F(BrowserLaunchTest, LaunchFilesGoAtStartAndAtExit) {
  // What a run that crashed before its page loaded left behind.
  fs::create_directories(runtime());
  fs::permissions(runtime(), fs::perms::owner_all);
  put(runtime() / "launch-0123456789abcdef.html", "<!doctype html>");
  put(runtime() / "notes.txt", "not ours to remove");

  ServeProcess serve(environment_);
  ASSERT_TRUE(serve.started());
  const std::string url = serve.address();
  ASSERT_FALSE(url.empty());
  const fs::path launch_file = launch_file_of(browser_arguments());
  EXPECT_FALSE(fs::exists(runtime() / "launch-0123456789abcdef.html"));
  EXPECT_TRUE(fs::exists(runtime() / "notes.txt"));
  ASSERT_TRUE(fs::exists(launch_file)) << launch_file;

  // The page never loaded; the file still goes when the program ends.
  EXPECT_EQ(serve.end(), 0);
  EXPECT_FALSE(fs::exists(launch_file));
  EXPECT_TRUE(fs::exists(runtime()));
}

// The launcher itself takes nothing but a plain file: it never hands the browser an address,
// a folder, a link or a pipe, whoever calls it. (Each is refused before the desktop's
// handlers are looked up, so this process's GIO stays unread for the desktop-home tests.)
TEST_F(BrowserLaunchTest, TheLauncherOpensNothingButAnExistingRegularFile) {
  put(scratch() / "page.html", "<!doctype html>");
  fs::create_directories(scratch() / "folder");
  fs::create_symlink(scratch() / "page.html", scratch() / "link.html");
  ASSERT_EQ(::mkfifo((scratch() / "fifo.html").c_str(), 0600), 0);
  const std::string cases[] = {
      "http://127.0.0.1:1/#k=0123",
      "page.html",
      (scratch() / "missing.html").string(),
      (scratch() / "folder").string(),
      (scratch() / "link.html").string(),
      (scratch() / "fifo.html").string(),
      "/dev/null",
  };
  for (const std::string& path : cases) {
    EXPECT_FALSE(platform::open_launch_file_in_browser(path)) << path;
  }
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(fs::exists(seen("argv")));
}

}  // namespace
}  // namespace vastmere
