// The browser host's bridge over a real loopback socket, on a call that names a member
// twice: were the later name taken, {"cmd":"scan_status",…,"cmd":"save_text_file"} would
// pass a check of the first and run the second.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "app/application.h"
#include "core/json.h"
#include "host/browser_host.h"
#include "support/data_home.h"
#include "support/loopback_http.h"

namespace vastmere::host {
namespace {

using testing::body_of;
using testing::http_exchange;
using testing::status_of;

// Each test gets a fresh host on a free port, with its Application run on runner_; SetUp returns
// only once the host has reported its address, so every request below has a listener to reach.
class BridgeDuplicateMemberTest : public testing::DataHomeTest {
 protected:
  void SetUp() override {
    DataHomeTest::SetUp();
    std::promise<std::string> ready;
    BrowserOptions options;
    options.open_browser = false;
    // ready is local to SetUp, so this lambda is only used for the one report that get() below
    // waits for.
    options.on_ready = [&ready](const std::string& url) { ready.set_value(url); };
    host_ = std::make_unique<BrowserHost>(options);
    app_ = std::make_unique<Application>(*host_, StartOptions{});
    runner_ = std::thread([this] { host_->run(*app_); });
    const std::string url = ready.get_future().get();  // http://127.0.0.1:PORT/#k=SECRET
    port_ = static_cast<std::uint16_t>(std::stoi(url.substr(url.rfind(':') + 1)));
    secret_ = url.substr(url.find("#k=") + 3);
  }
  void TearDown() override {
    // Ending the application makes run return, so the join cannot hang; app_ goes before host_
    // because the Application was built over a reference to the host.
    host_->exit_application(0);
    runner_.join();
    app_.reset();
    host_.reset();
    DataHomeTest::TearDown();
  }

  // Every call carries the secret header and a Content-Length that counts the body's bytes, so
  // only the body decides the outcome.
  std::string invoke(const std::string& body) {
    return http_exchange(port_, "POST /bridge/invoke HTTP/1.1\r\nHost: 127.0.0.1:" +
                                    std::to_string(port_) + "\r\nX-Vastmere-Bridge: " + secret_ +
                                    "\r\nContent-Type: application/json\r\nContent-Length: " +
                                    std::to_string(body.size()) + "\r\n\r\n" + body);
  }

  std::unique_ptr<BrowserHost> host_;
  std::unique_ptr<Application> app_;
  std::thread runner_;
  std::uint16_t port_ = 0;
  std::string secret_;
};

TEST_F(BridgeDuplicateMemberTest, ACallThatNamesAMemberTwiceRunsNothing) {
  const std::string planted = (scratch() / "planted.txt").string();
  // to_json_text(Json(planted)) gives the path as a quoted, escaped JSON string, so any scratch
  // path fits in the body.
  const std::string args =
      R"({"path":)" + to_json_text(Json(planted)) + R"(,"contents":"written by a second name"})";
  struct Case {
    const char* what;
    std::string body;
    std::string name;
  };
  // Each body repeats a member at a different level; in the escaped case the JSON escape spells
  // the same key, and the expected error names "cmd", so names are compared after unescaping.
  const Case cases[] = {
      {"the command", R"({"cmd":"scan_status","args":)" + args + R"(,"cmd":"save_text_file"})",
       "cmd"},
      {"the command, escaped",
       R"({"cmd":"scan_status","args":)" + args + R"(,"\u0063md":"save_text_file"})", "cmd"},
      {"the arguments",
       R"({"cmd":"save_text_file","args":{"path":"/nowhere/x"},"args":)" + args + "}", "args"},
      {"a member of the arguments",
       R"({"cmd":"save_text_file","args":{"path":"/nowhere/x","contents":"","path":)" +
           to_json_text(Json(planted)) + "}}",
       "path"},
  };
  for (const Case& c : cases) {
    const std::string reply = invoke(c.body);
    // A repeat is refused as a malformed request (400) before any command runs, and the error
    // names the repeated member.
    EXPECT_EQ(status_of(reply), 400) << c.what << "\n" << reply;
    EXPECT_EQ(body_of(reply),
              to_json_text(Json{{"err", "malformed bridge request: duplicate member: " + c.name}}))
        << c.what;
    // The planted path would exist only if save_text_file had run with the second path.
    EXPECT_FALSE(std::filesystem::exists(planted)) << c.what;
  }
  // Without the repeat, the call reaches its command (which in a browser writes nothing
  // itself: the page saves through the browser's download).
  const std::string called = invoke(R"({"cmd":"save_text_file","args":)" + args + "}");
  EXPECT_EQ(status_of(called), 200) << called;
  // rfind(prefix, 0) == 0 is a prefix test: after all the refusals the host still answers an
  // ordinary call.
  EXPECT_EQ(body_of(invoke(R"({"cmd":"scan_status","args":{}})")).rfind(R"({"ok":)", 0), 0u);
}

}  // namespace
}  // namespace vastmere::host
