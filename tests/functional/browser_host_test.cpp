#include "host/browser_host.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "app/application.h"
#include "support/loopback_http.h"

namespace vastmere::host {
namespace {

using testing::body_of;
using testing::http_exchange;
using testing::status_of;

// The real browser host on a free port, counting how often the page asked for the window.
class CountingBrowserHost : public BrowserHost {
 public:
  using BrowserHost::BrowserHost;
  bool show_main_window(bool without_focus) override {
    ++shows;
    return BrowserHost::show_main_window(without_focus);
  }
  std::atomic<int> shows = 0;
};

class BrowserHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::promise<std::string> ready;
    BrowserOptions options;
    options.open_browser = false;
    options.on_ready = [&ready](const std::string& url) { ready.set_value(url); };
    host_ = std::make_unique<CountingBrowserHost>(options);
    app_ = std::make_unique<Application>(*host_, StartOptions{});
    runner_ = std::thread([this] { exit_code_ = host_->run(*app_); });
    const std::string url = ready.get_future().get();
    // http://127.0.0.1:PORT/#k=SECRET
    const auto colon = url.rfind(':');
    port_ = static_cast<std::uint16_t>(std::stoi(url.substr(colon + 1)));
    secret_ = url.substr(url.find("#k=") + 3);
    origin_ = "127.0.0.1:" + std::to_string(port_);
  }

  void TearDown() override {
    host_->exit_application(3);
    runner_.join();
    EXPECT_EQ(exit_code_, 3);
  }

  std::string invoke(const std::string& body, const std::string& extra_headers) {
    return http_exchange(port_, "POST /bridge/invoke HTTP/1.1\r\nHost: " + origin_ +
                                    "\r\nContent-Type: application/json\r\nContent-Length: " +
                                    std::to_string(body.size()) + "\r\n" + extra_headers + "\r\n" +
                                    body);
  }
  std::string with_secret() const { return "X-Vastmere-Bridge: " + secret_ + "\r\n"; }

  std::unique_ptr<CountingBrowserHost> host_;
  std::unique_ptr<Application> app_;
  std::thread runner_;
  int exit_code_ = -1;
  std::uint16_t port_ = 0;
  std::string secret_;
  std::string origin_;
};

TEST_F(BrowserHostTest, AnswersInvokeOnlyWithTheSecretAndLoopbackNames) {
  const std::string show = R"({"cmd":"show_window","args":{}})";
  std::string ok = invoke(show, with_secret());
  EXPECT_EQ(status_of(ok), 200);
  EXPECT_EQ(body_of(ok), R"({"ok":null})");
  EXPECT_EQ(host_->shows, 1);

  struct Case {
    const char* what;
    std::string request;
  };
  const std::string wrong_secret(secret_.size(), '0');
  auto post = [&](const std::string& host_name, const std::string& headers) {
    return "POST /bridge/invoke HTTP/1.1\r\nHost: " + host_name +
           "\r\nContent-Length: " + std::to_string(show.size()) + "\r\n" + headers + "\r\n" + show;
  };
  const Case refused[] = {
      {"no secret", post(origin_, "")},
      {"wrong secret", post(origin_, "X-Vastmere-Bridge: " + wrong_secret + "\r\n")},
      {"secret prefix", post(origin_, "X-Vastmere-Bridge: " + secret_.substr(1) + "\r\n")},
      {"secret in query only",
       "POST /bridge/invoke?k=" + secret_ + " HTTP/1.1\r\nHost: " + origin_ +
           "\r\nContent-Length: " + std::to_string(show.size()) + "\r\n\r\n" + show},
      {"foreign host", post("evil.example:" + std::to_string(port_), with_secret())},
      {"no host", "POST /bridge/invoke HTTP/1.1\r\n" + with_secret() +
                      "Content-Length: " + std::to_string(show.size()) + "\r\n\r\n" + show},
      {"foreign origin", post(origin_, with_secret() + "Origin: http://evil.example\r\n")},
      {"other port origin", post(origin_, with_secret() + "Origin: http://127.0.0.1:1\r\n")},
      {"null origin", post(origin_, with_secret() + "Origin: null\r\n")},
  };
  for (const Case& c : refused) {
    EXPECT_EQ(status_of(http_exchange(port_, c.request)), 403) << c.what;
  }
  EXPECT_EQ(host_->shows, 1) << "a refused request ran its command";

  // The page's own origin is accepted.
  EXPECT_EQ(status_of(invoke(show, with_secret() + "Origin: http://" + origin_ + "\r\n")), 200);
  EXPECT_EQ(host_->shows, 2);
}

TEST_F(BrowserHostTest, ReportsMalformedBodiesAndUnknownCommands) {
  for (const char* body :
       {"", "{", "[]", R"({"args":{}})", R"({"cmd":5})", R"({"cmd":"show_window","args":[1]})"}) {
    std::string response = invoke(body, with_secret());
    EXPECT_EQ(status_of(response), 400) << body;
  }
  EXPECT_EQ(host_->shows, 0);
  std::string unknown = invoke(R"({"cmd":"scan_stap","args":{}})", with_secret());
  EXPECT_EQ(status_of(unknown), 200);
  EXPECT_EQ(body_of(unknown), R"({"err":"unknown command: scan_stap"})");
  std::string volumes = invoke(R"({"cmd":"list_volumes"})", with_secret());
  EXPECT_EQ(status_of(volumes), 200);
  EXPECT_EQ(body_of(volumes).rfind(R"({"ok":[{"mount":)", 0), 0u) << body_of(volumes);
}

TEST_F(BrowserHostTest, ServesThePageAndTheHostGlobal) {
  std::string index = http_exchange(
      port_, "GET / HTTP/1.1\r\nHost: localhost:" + std::to_string(port_) + "\r\n\r\n");
  EXPECT_EQ(status_of(index), 200);
  EXPECT_NE(index.find("text/html"), std::string::npos);
  EXPECT_NE(body_of(index).find("host.js"), std::string::npos);

  std::string global =
      http_exchange(port_, "GET /host.js HTTP/1.1\r\nHost: " + origin_ + "\r\n\r\n");
  EXPECT_NE(body_of(global).find(R"("kind":"browser")"), std::string::npos);
  EXPECT_NE(body_of(global).find(R"("pathStyle":"posix")"), std::string::npos);

  EXPECT_EQ(status_of(http_exchange(
                port_, "GET /../CMakeLists.txt HTTP/1.1\r\nHost: " + origin_ + "\r\n\r\n")),
            404);
  EXPECT_EQ(status_of(http_exchange(port_, "GET / HTTP/1.1\r\nHost: evil.example\r\n\r\n")), 403);
}

// Reads from an open event stream until `needle` shows up or the stream ends.
std::string read_until(platform::TcpConnection& connection, const std::string& needle) {
  std::string seen;
  char buf[4096];
  while (seen.find(needle) == std::string::npos) {
    auto got = connection.read_some(buf, sizeof buf, 10'000);
    if (!got || *got == 0) break;
    seen.append(buf, *got);
  }
  return seen;
}

TEST_F(BrowserHostTest, StreamsEventsAndChannelMessagesToOpenStreams) {
  EXPECT_EQ(status_of(http_exchange(
                port_, "GET /bridge/events HTTP/1.1\r\nHost: " + origin_ + "\r\n\r\n")),
            403);

  auto stream = platform::connect_loopback(port_);
  ASSERT_TRUE(stream);
  (*stream)->write_all("GET /bridge/events?k=" + secret_ + " HTTP/1.1\r\nHost: " + origin_ +
                       "\r\n\r\n");
  std::string head = read_until(**stream, ": connected\n\n");
  ASSERT_NE(head.find("text/event-stream"), std::string::npos) << head;

  host_->emit("scan-finished", "扫描完成，用时 1s");
  EXPECT_NE(
      read_until(**stream, "\n\n").find("event: scan-finished\ndata: \"扫描完成，用时 1s\"\n\n"),
      std::string::npos);

  host_->send_channel_message("c9", Json{{"current", 1}});
  EXPECT_NE(read_until(**stream, "\n\n")
                .find("event: channel\ndata: {\"id\":\"c9\",\"message\":{\"current\":1}}\n\n"),
            std::string::npos);
}

}  // namespace
}  // namespace vastmere::host
