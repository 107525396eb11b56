/*
 * Runs the real browser host on a free loopback port and talks to it with hand-written HTTP
 * requests. The fixture builds the host and an Application, runs the host on its own thread, and
 * takes the port and secret from the address it reports through on_ready. The tests then check the
 * status, headers and bodies of the replies, and count show_main_window calls to tell whether a
 * refused request still reached its command. TightBrowserHostTest shrinks the bounds so that a few
 * connections reach them. BrowserRelaunchTest starts hosts itself; on non-Windows systems it
 * launches the program as a separate process and inspects it through /proc.
 */
#include "host/browser_host.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <signal.h>
#endif

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "app/application.h"
#include "host/page_files.h"
#include "support/data_home.h"
#include "support/loopback_http.h"

namespace vastmere::host {
namespace {

using namespace std::chrono_literals;
using testing::body_of;
using testing::header_of;
using testing::http_exchange;
using testing::read_to_end;
using testing::status_of;

// The real browser host on a free port, counting how often the page asked for the window.
class CountingBrowserHost : public BrowserHost {
 public:
  using BrowserHost::BrowserHost;
  // Counts first and then does the host's own work, so the tests can see whether a command was
  // dispatched.
  bool show_main_window(bool without_focus) override {
    ++shows;
    return BrowserHost::show_main_window(without_focus);
  }
  // Atomic because the host's thread increments it while the test thread reads it.
  std::atomic<int> shows = 0;
};

class BrowserHostTest : public testing::DataHomeTest {
 protected:
  // Read in SetUp rather than in a constructor, so an override in a derived fixture takes effect;
  // {} keeps the host's default bounds.
  virtual BrowserLimits limits() const { return {}; }

  void SetUp() override {
    DataHomeTest::SetUp();
    std::promise<std::string> ready;
    BrowserOptions options;
    options.open_browser = false;
    options.on_ready = [&ready](const std::string& url) { ready.set_value(url); };
    host_ = std::make_unique<CountingBrowserHost>(options, limits());
    app_ = std::make_unique<Application>(*host_, StartOptions{});
    // exit_code_ is written on runner_ and only read after runner_.join() in TearDown.
    runner_ = std::thread([this] { exit_code_ = host_->run(*app_); });
    const std::string url = ready.get_future().get();
    // http://127.0.0.1:PORT/#k=SECRET
    const auto colon = url.rfind(':');
    port_ = static_cast<std::uint16_t>(std::stoi(url.substr(colon + 1)));
    secret_ = url.substr(url.find("#k=") + 3);
    origin_ = "127.0.0.1:" + std::to_string(port_);
  }

  void TearDown() override {
    // The code 3 must come back as run's return value, which shows that shutdown went through run
    // instead of the thread being left behind.
    host_->exit_application(3);
    runner_.join();
    EXPECT_EQ(exit_code_, 3);
    app_.reset();
    host_.reset();
    DataHomeTest::TearDown();
  }

  // Each extra header must end in "\r\n"; the lone "\r\n" after them closes the head.
  std::string invoke(const std::string& body, const std::string& extra_headers,
                     int timeout_ms = 10'000) {
    return http_exchange(port_,
                         "POST /bridge/invoke HTTP/1.1\r\nHost: " + origin_ +
                             "\r\nContent-Type: application/json\r\nContent-Length: " +
                             std::to_string(body.size()) + "\r\n" + extra_headers + "\r\n" + body,
                         timeout_ms);
  }
  std::string with_secret() const { return "X-Vastmere-Bridge: " + secret_ + "\r\n"; }

  // Reports a failed connect as a test failure and returns null, so callers can ASSERT on the
  // result.
  std::unique_ptr<platform::TcpConnection> connect() {
    auto connection = platform::connect_loopback(port_);
    EXPECT_TRUE(connection) << connection.error();
    return connection ? std::move(connection.value()) : nullptr;
  }

  std::unique_ptr<CountingBrowserHost> host_;
  std::unique_ptr<Application> app_;
  std::thread runner_;
  int exit_code_ = -1;
  std::uint16_t port_ = 0;
  std::string secret_;
  std::string origin_;
};

// Reads from an open event stream until `needle` shows up or the stream ends.
std::string read_until(platform::TcpConnection& connection, const std::string& needle) {
  std::string seen;
  char buf[4096];
  // Stops once the needle has arrived, on a read error or time-out, or on a zero-byte read (the
  // peer closed); what was read past the needle is returned too.
  while (seen.find(needle) == std::string::npos) {
    auto got = connection.read_some(buf, sizeof buf, 10'000);
    if (!got || *got == 0) break;
    seen.append(buf, *got);
  }
  return seen;
}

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
  // Same length as the real secret, so only its content differs.
  const std::string wrong_secret(secret_.size(), '0');
  auto post = [&](const std::string& host_name, const std::string& headers) {
    return "POST /bridge/invoke HTTP/1.1\r\nHost: " + host_name +
           "\r\nContent-Length: " + std::to_string(show.size()) + "\r\n" + headers + "\r\n" + show;
  };
  // Each of these lacks the exact secret or names a host or origin other than the page's; each
  // must get 403 without running show_window.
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
  // The count stays at the one accepted call above.
  EXPECT_EQ(host_->shows, 1) << "a refused request ran its command";

  // The page's own origin is accepted.
  EXPECT_EQ(status_of(invoke(show, with_secret() + "Origin: http://" + origin_ + "\r\n")), 200);
  EXPECT_EQ(host_->shows, 2);
}

TEST_F(BrowserHostTest, ReportsMalformedBodiesAndUnknownCommands) {
  // Empty, truncated, an array, no cmd, a non-string cmd and non-object args are each refused with
  // 400 and the shared error prefix.
  for (const char* body :
       {"", "{", "[]", R"({"args":{}})", R"({"cmd":5})", R"({"cmd":"show_window","args":[1]})"}) {
    std::string response = invoke(body, with_secret());
    EXPECT_EQ(status_of(response), 400) << body;
    EXPECT_EQ(body_of(response).rfind(R"({"err":"malformed bridge request: )", 0), 0u)
        << body_of(response);
  }
  EXPECT_EQ(host_->shows, 0);
  // An unknown command is not malformed: the transport succeeds (200) and the error travels in the
  // body.
  std::string unknown = invoke(R"({"cmd":"scan_stap","args":{}})", with_secret());
  EXPECT_EQ(status_of(unknown), 200);
  EXPECT_EQ(body_of(unknown), R"({"err":"unknown command: scan_stap"})");
  // args may be left out entirely.
  std::string volumes = invoke(R"({"cmd":"list_volumes"})", with_secret());
  EXPECT_EQ(status_of(volumes), 200);
  EXPECT_EQ(body_of(volumes).rfind(R"({"ok":[{"mount":)", 0), 0u) << body_of(volumes);
}

// Exports in the browser are the browser's own downloads: the bridge writes no file, even
// for a caller that holds the secret.
TEST_F(BrowserHostTest, RefusesToWriteFilesForThePage) {
  const auto target = scratch() / "export.csv";
  const Json call{{"cmd", "save_text_file"},
                  {"args", {{"path", target.string()}, {"contents", "a,b\r\n"}}}};
  const std::string response = invoke(call.dump(), with_secret());
  EXPECT_EQ(status_of(response), 200);
  // The refusal comes as a command-level error in a 200 reply, and the target is never created.
  EXPECT_EQ(body_of(response), R"({"err":"浏览器模式下导出以浏览器下载保存，不直接写入文件"})");
  EXPECT_FALSE(std::filesystem::exists(target));
}

TEST_F(BrowserHostTest, RefusesArgumentsNestedPastTheLimitAndKeepsServing) {
  // Tens of thousands of levels once overflowed the stack while the arguments were copied.
  for (std::size_t depth : {600u, 60'000u}) {
    // 600 and 60,000 levels are both past the limit of 512 that the error message must name.
    const std::string body = R"({"cmd":"show_window","args":{"x":)" + std::string(depth, '[') +
                             std::string(depth, ']') + "}}";
    std::string response = invoke(body, with_secret());
    EXPECT_EQ(status_of(response), 400) << depth;
    EXPECT_NE(body_of(response).find("512"), std::string::npos) << body_of(response);
  }
  EXPECT_EQ(host_->shows, 0);
  // The host still serves calls after refusing deep ones.
  EXPECT_EQ(status_of(invoke(R"({"cmd":"show_window","args":{}})", with_secret())), 200);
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
#ifdef _WIN32
  EXPECT_NE(body_of(global).find(R"("pathStyle":"windows")"), std::string::npos);
#else
  EXPECT_NE(body_of(global).find(R"("pathStyle":"posix")"), std::string::npos);
#endif

  // A path that climbs out of the page files is not found (404).
  EXPECT_EQ(status_of(http_exchange(
                port_, "GET /../CMakeLists.txt HTTP/1.1\r\nHost: " + origin_ + "\r\n\r\n")),
            404);
  // A foreign Host is refused for the page itself, not only for bridge calls.
  EXPECT_EQ(status_of(http_exchange(port_, "GET / HTTP/1.1\r\nHost: evil.example\r\n\r\n")), 403);
  std::string head = http_exchange(port_, "HEAD / HTTP/1.1\r\nHost: " + origin_ + "\r\n\r\n");
  EXPECT_EQ(status_of(head), 200);
  EXPECT_EQ(body_of(head), "");
  // HEAD reports the same length as GET but sends no body.
  EXPECT_EQ(header_of(head, "Content-Length"), header_of(index, "Content-Length"));
}

// What browsers send: the path through accepts_brotli that once read a destroyed string.
TEST_F(BrowserHostTest, ServesEveryPageFileToABrowsersAcceptEncoding) {
  for (const PageFile& file : page_files()) {
    // index.html is served at "/", and every other file at its own path.
    const std::string target = file.path == "index.html" ? "/" : "/" + std::string(file.path);
    const std::string request = "GET " + target + " HTTP/1.1\r\nHost: " + origin_ +
                                "\r\nAccept-Encoding: gzip, deflate, br, zstd\r\n\r\n";
    const std::string response = http_exchange(port_, request);
    EXPECT_EQ(status_of(response), 200) << file.path;
    EXPECT_EQ(header_of(response, "Content-Encoding"), "br") << file.path;
    EXPECT_EQ(header_of(response, "Content-Type"), file.mime) << file.path;
    // The body must be the stored brotli bytes exactly, so they are sent as stored, not
    // recompressed.
    EXPECT_EQ(body_of(response),
              std::string(reinterpret_cast<const char*>(file.brotli.data()), file.brotli.size()))
        << file.path;
  }
  // A browser that declines brotli gets the plain text.
  const PageFile* index = find_page_file("index.html");
  ASSERT_NE(index, nullptr);
  // "br;q=0" declines brotli; with no Accept-Encoding at all, plain text is sent as well.
  for (const char* header : {"Accept-Encoding: br;q=0, gzip\r\n", ""}) {
    const std::string response =
        http_exchange(port_, "GET / HTTP/1.1\r\nHost: " + origin_ + "\r\n" + header + "\r\n");
    EXPECT_EQ(header_of(response, "Content-Encoding"), "") << header;
    // value_or("?") makes a failed decompress a mismatch instead of an exception.
    EXPECT_EQ(body_of(response), decompress(*index).value_or("?")) << header;
  }
}

// Each of these is answered from its head alone: the test sends no body and does not
// close its side, so an answer that waited for the body would never come.
TEST_F(BrowserHostTest, JudgesEachHeadBeforeReadingItsBody) {
  struct Case {
    const char* what;
    std::string head;
    int status;
  };
  const std::string host = "Host: " + origin_ + "\r\n";
  // 60,000,000 is below the roughly 100-million-byte body the next test carries, so the 403s and
  // the 405 come from the secret, host and method checks; 200,000,000 is over the limit, and GET
  // requests may carry no body at all.
  const Case cases[] = {
      {"upload without the secret",
       "POST /bridge/invoke HTTP/1.1\r\n" + host + "Content-Length: 60000000\r\n\r\n", 403},
      {"upload from a foreign host",
       "POST /bridge/invoke HTTP/1.1\r\nHost: evil.example\r\n" + with_secret() +
           "Content-Length: 60000000\r\n\r\n",
       403},
      {"call larger than any command needs",
       "POST /bridge/invoke HTTP/1.1\r\n" + host + with_secret() +
           "Content-Length: 200000000\r\n\r\n",
       413},
      {"body on a page file", "GET / HTTP/1.1\r\n" + host + "Content-Length: 10\r\n\r\n", 413},
      {"body on the event stream",
       "GET /bridge/events?k=" + secret_ + " HTTP/1.1\r\n" + host + "Content-Length: 10\r\n\r\n",
       413},
      {"call with the wrong method",
       "PUT /bridge/invoke HTTP/1.1\r\n" + host + with_secret() +
           "Content-Length: 60000000\r\n\r\n",
       405},
  };
  for (const Case& c : cases) {
    auto connection = connect();
    ASSERT_TRUE(connection);
    connection->write_all(c.head);
    // read_to_end waits at most 5 s, so an answer that waited for the body would show up as a
    // failure here.
    EXPECT_EQ(status_of(read_to_end(*connection, 5'000)), c.status) << c.what;
  }
}

// The body limit is sized for write_scan_cache's largest text at its worst escaping
// (every byte a quote, so the body is twice as long).
TEST_F(BrowserHostTest, CarriesTheLargestScanCacheAtWorstEscaping) {
  // 48 MiB is 50,331,648 characters; as \" each takes two bytes, so the body is about 100.7 MB.
  const std::size_t largest = 48u * 1024 * 1024;
  std::string body = R"({"cmd":"write_scan_cache","args":{"json":")";
  body.reserve(body.size() + 2 * largest + 8);
  for (std::size_t i = 0; i < largest; ++i) body += "\\\"";
  body += "\"}}";
  // Parsing 96 MiB and writing 48 MiB with a flush: slow under the sanitizers on a busy
  // machine, so wait long for the answer.
  const std::string response = invoke(body, with_secret(), 120'000);
  EXPECT_EQ(status_of(response), 200);
  EXPECT_EQ(body_of(response), R"({"ok":null})");
  std::error_code error;
  // Each \" decodes to one quote, so the written file has exactly largest bytes.
  EXPECT_EQ(std::filesystem::file_size(data_dir() / "scan-cache.json", error), largest);
}

TEST_F(BrowserHostTest, RefusesMalformedHeadsAtOnce) {
  struct Case {
    const char* what;
    std::string head;
    int status;
  };
  // Bare LFs, a version other than exactly HTTP/1.1 or 1.0, spaces in the target, a repeated Host
  // and chunked bodies are each refused with 400; 20,000 bytes without an end of head get 431.
  const Case cases[] = {
      {"bare line feeds", "GET / HTTP/1.1\nHost: " + origin_ + "\n\n", 400},
      {"bare line feed at the end", "GET / HTTP/1.1\r\nHost: " + origin_ + "\r\n\n", 400},
      {"version with a suffix", "GET / HTTP/1.1x\r\nHost: " + origin_ + "\r\n\r\n", 400},
      {"version 2", "GET / HTTP/2.0\r\nHost: " + origin_ + "\r\n\r\n", 400},
      {"space in the target", "GET /a b HTTP/1.1\r\nHost: " + origin_ + "\r\n\r\n", 400},
      {"two Host headers", "GET / HTTP/1.1\r\nHost: " + origin_ + "\r\nHost: evil.example\r\n\r\n",
       400},
      {"chunked body",
       "POST /bridge/invoke HTTP/1.1\r\nHost: " + origin_ + "\r\n" + with_secret() +
           "Transfer-Encoding: chunked\r\n\r\n",
       400},
      {"endless head", "GET / HTTP/1.1\r\nX-Pad: " + std::string(20'000, 'a') + "\r\n", 431},
  };
  for (const Case& c : cases) {
    auto connection = connect();
    ASSERT_TRUE(connection);
    connection->write_all(c.head);
    EXPECT_EQ(status_of(read_to_end(*connection, 5'000)), c.status) << c.what;
  }
  // HTTP/1.0 is still spoken.
  EXPECT_EQ(status_of(http_exchange(port_, "GET / HTTP/1.0\r\nHost: " + origin_ + "\r\n\r\n")),
            200);
}

TEST_F(BrowserHostTest, StreamsEventsAndChannelMessagesToOpenStreams) {
  // The event stream needs the secret in its k query parameter; without it the answer is 403.
  EXPECT_EQ(status_of(http_exchange(
                port_, "GET /bridge/events HTTP/1.1\r\nHost: " + origin_ + "\r\n\r\n")),
            403);

  auto stream = connect();
  ASSERT_TRUE(stream);
  stream->write_all("GET /bridge/events?k=" + secret_ + " HTTP/1.1\r\nHost: " + origin_ +
                    "\r\n\r\n");
  // The ": connected" comment line is the first thing the stream sends after its head.
  std::string head = read_until(*stream, ": connected\n\n");
  ASSERT_NE(head.find("text/event-stream"), std::string::npos) << head;

  // Event data is sent as JSON, so a string arrives quoted.
  host_->emit("scan-finished", "扫描完成，用时 1s");
  EXPECT_NE(
      read_until(*stream, "\n\n").find("event: scan-finished\ndata: \"扫描完成，用时 1s\"\n\n"),
      std::string::npos);

  // Channel messages travel as "channel" events that wrap the id and the message.
  host_->send_channel_message("c9", Json{{"current", 1}});
  EXPECT_NE(read_until(*stream, "\n\n")
                .find("event: channel\ndata: {\"id\":\"c9\",\"message\":{\"current\":1}}\n\n"),
            std::string::npos);
}

// Small bounds, so that the tests reach them with a handful of connections.
class TightBrowserHostTest : public BrowserHostTest {
 protected:
  // Eight open connections, two event streams, 64 KiB of unsent data per stream, and one second
  // for a whole head.
  BrowserLimits limits() const override {
    BrowserLimits tight;
    tight.open_connections = 8;
    tight.event_streams = 2;
    tight.stream_backlog = 64 * 1024;
    tight.head_deadline = 1s;
    return tight;
  }

  // Sends the stream request and returns without reading, so the caller decides what to wait for.
  std::unique_ptr<platform::TcpConnection> open_stream() {
    auto stream = connect();
    if (!stream) return nullptr;
    stream->write_all("GET /bridge/events?k=" + secret_ + " HTTP/1.1\r\nHost: " + origin_ +
                      "\r\n\r\n");
    return stream;
  }
};

TEST_F(TightBrowserHostTest, DropsTheOldestStrangersToLetThePageIn) {
  std::vector<std::unique_ptr<platform::TcpConnection>> idle;
  // Each connection sends an unfinished head and then stalls, so it keeps holding a place as a
  // stranger.
  for (int i = 0; i < 12; ++i) {
    idle.push_back(connect());
    ASSERT_TRUE(idle.back());
    idle.back()->write_all("GET / HT");
  }
  // The call's own connection is the 13th arrival, which forces the host to make room.
  std::string show = invoke(R"({"cmd":"show_window","args":{}})", with_secret());
  EXPECT_EQ(status_of(show), 200);
  EXPECT_EQ(host_->shows, 1);
  // 13 strangers for 8 places: the 5 that waited longest were dropped without an answer;
  // the others still wait for their heads (or, later, get their time-out answer).
  char buf[64];
  for (std::size_t i = 0; i < idle.size(); ++i) {
    // Expected drops get 5 s to show their end; the others get 100 ms, and a time-out means they
    // are still open.
    auto got = idle[i]->read_some(buf, sizeof buf, i < 5 ? 5'000 : 100);
    // A zero-byte read is a clean close; any error other than a time-out, such as a reset, also
    // counts as dropped.
    const bool dropped = got ? *got == 0 : got.error() != "timed out";
    EXPECT_EQ(dropped, i < 5) << i;
  }
}

TEST_F(TightBrowserHostTest, EndsAHeadThatTricklesPastItsDeadline) {
  // One byte every 200 ms would take 8 s for this head; the whole head has 1 s.
  const std::string head = "GET / HTTP/1.1\r\nHost: " + origin_ + "\r\n\r\n";
  auto connection = connect();
  ASSERT_TRUE(connection);
  std::string response;
  char buf[256];
  // Writes the head one byte at a time and waits 200 ms after each byte, so the head takes about 8
  // s against the 1 s deadline.
  for (char c : head) {
    // A failed write means the host has already closed, so stop and collect the reply.
    if (!connection->write_all(std::string_view(&c, 1))) break;
    auto got = connection->read_some(buf, sizeof buf, 200);
    if (got && *got > 0) {
      response.append(buf, *got);
      break;
    }
  }
  // Collects whatever of the reply has not been read yet, so the status line is complete.
  response += read_to_end(*connection, 5'000);
  EXPECT_EQ(status_of(response), 408) << response;
}

TEST_F(TightBrowserHostTest, BoundsEventStreamsAndFreesAClosedPagesPlace) {
  auto first = open_stream();
  auto second = open_stream();
  // These two fill the limit of two streams.
  ASSERT_TRUE(first && second);
  EXPECT_NE(read_until(*first, ": connected\n\n").find("200 OK"), std::string::npos);
  EXPECT_NE(read_until(*second, ": connected\n\n").find("200 OK"), std::string::npos);
  auto third = open_stream();
  ASSERT_TRUE(third);
  // A third stream is refused with 503 instead of waiting.
  EXPECT_EQ(status_of(read_to_end(*third)), 503);
  // Calls still go through while the streams are full.
  EXPECT_EQ(status_of(invoke(R"({"cmd":"show_window","args":{}})", with_secret())), 200);

  first.reset();  // the page went away
  std::string answer;
  // The host notices the closed socket only after a short while, so retry for up to about 5 s (50
  // × 100 ms).
  for (int attempt = 0; attempt < 50; ++attempt) {
    auto next = open_stream();
    ASSERT_TRUE(next);
    answer = read_until(*next, "\n\n");
    if (status_of(answer) == 200) break;
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(status_of(answer), 200) << answer;
}

TEST_F(TightBrowserHostTest, ClosesAStreamThatStopsReadingAndKeepsTheOthers) {
  auto reading = open_stream();
  auto stalled = open_stream();
  ASSERT_TRUE(reading && stalled);
  ASSERT_NE(read_until(*reading, ": connected\n\n").find("200 OK"), std::string::npos);
  ASSERT_NE(read_until(*stalled, ": connected\n\n").find("200 OK"), std::string::npos);

  // 64 MB in all, far more than the socket buffers hold, at the pace of the page that
  // reads: each round waits until that page has it.
  const std::string payload(32 * 1024, 'x');
  const int rounds = 2'000;
  for (int i = 0; i < rounds; ++i) {
    host_->emit("scan-batch", payload);
    host_->emit("tick", i);
    const std::string tick = "event: tick\ndata: " + std::to_string(i) + "\n\n";
    // Waiting for each tick on the reading stream paces the emits to that reader, so only the
    // stalled stream's backlog grows.
    ASSERT_NE(read_until(*reading, tick).find(tick), std::string::npos)
        << "the stream that kept reading was cut in round " << i;
  }
  // The stalled one was closed: draining it reaches its end well short of everything.
  const std::string rest = read_to_end(*stalled);
  // Far less than everything arrived, and the final tick is missing, so the stalled stream was cut
  // and not merely slowed.
  EXPECT_LT(rest.size(), 32u * 1024 * 1024);
  EXPECT_EQ(rest.find("data: " + std::to_string(rounds - 1) + "\n"), std::string::npos);
}

class BrowserRelaunchTest : public testing::DataHomeTest {};

// A relaunch whose address stays taken still runs, on another port and the same secret.
TEST_F(BrowserRelaunchTest, ServesOnAnotherPortWhenTheAddressStaysTaken) {
  // Port 0 lets the OS pick a free port; the listener keeps holding it, so the host's requested
  // port stays taken.
  auto squatter = platform::TcpListener::listen_loopback(0);
  ASSERT_TRUE(squatter);
  std::promise<std::string> ready;
  BrowserOptions options;
  options.port = squatter.value()->port();
  options.secret = std::string(32, 'c');
  options.listen_wait = 300ms;
  options.open_browser = false;
  options.on_ready = [&ready](const std::string& url) { ready.set_value(url); };
  BrowserHost host(options);
  Application app(host, StartOptions{});
  int code = -1;
  std::thread runner([&] { code = host.run(app); });
  const std::string url = ready.get_future().get();
  // The reported address must not use the taken port, but it keeps the secret that was supplied.
  EXPECT_EQ(url.find(":" + std::to_string(options.port) + "/"), std::string::npos) << url;
  EXPECT_EQ(url.substr(url.find("#k=") + 3), options.secret);
  host.exit_application(0);
  runner.join();
  EXPECT_EQ(code, 0);
}

// A real `vastmere serve`: relaunch_no_focus answers the page, and the new process serves
// the same address with the same secret, which it took over without showing it to others.
// It finds the processes and reads what they were given through /proc.
#ifdef _WIN32
TEST_F(BrowserRelaunchTest, KeepsTheAddressAndTheSecretForTheOpenPage) {
  GTEST_SKIP() << "finds the relaunched program and reads its command line and environment "
                  "through /proc, which Windows does not have";
}
#else

// Reads a whole file as bytes, which keeps the NUL separators of /proc cmdline and environ files.
std::string file_text(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool running(int pid) {
  const std::string stat = file_text("/proc/" + std::to_string(pid) + "/stat");
  const auto state = stat.rfind(") ");
  // The state letter follows the last ") ", because the command name in parentheses may contain
  // spaces or parentheses; a zombie or a missing file counts as not running.
  return state != std::string::npos && stat.substr(state + 2, 1) != "Z";
}

// The live processes of `program` whose environment names `data_home`: this test's own.
std::vector<std::pair<int, std::string>> started_from(const std::string& program,
                                                      const std::string& data_home) {
  std::vector<std::pair<int, std::string>> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    // Only the numeric entries of /proc are processes.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string cmdline = file_text(entry.path() / "cmdline");
    // argv[0] must be exactly the program path, which the NUL after it enforces.
    if (cmdline.rfind(program + '\0', 0) != 0) continue;
    // Only processes started with this test's data home count, so processes from other tests are
    // left alone.
    if (file_text(entry.path() / "environ").find("XDG_DATA_HOME=" + data_home + '\0') ==
        std::string::npos) {
      continue;
    }
    if (running(std::stoi(name))) found.emplace_back(std::stoi(name), std::move(cmdline));
  }
  return found;
}

// The relaunched process, not the one it replaced (which may still be winding down), or 0.
int find_relaunched(const std::string& program, const std::string& data_home) {
  for (const auto& [pid, cmdline] : started_from(program, data_home)) {
    // The started process was run with "serve --no-open", so an argument list of exactly the
    // program plus "--no-focus" picks out the relaunched one.
    if (cmdline == program + '\0' + "--no-focus" + '\0') return pid;
  }
  return 0;
}

// Ends whatever the test started and left running, so that nothing outlives a failed test
// (nor holds the test runner's output open), then waits for the server it started.
struct EndStarted {
  std::string program;
  std::string data_home;
  FILE* output = nullptr;
  // SIGKILL to every matching process, then pclose waits for the started child, so a failed test
  // leaves nothing running.
  ~EndStarted() {
    for (const auto& [pid, cmdline] : started_from(program, data_home)) ::kill(pid, SIGKILL);
    if (output != nullptr) pclose(output);
  }
};

TEST_F(BrowserRelaunchTest, KeepsTheAddressAndTheSecretForTheOpenPage) {
  const std::string program = VASTMERE_PROGRAM;
  const std::string data_home = *testing::get_env(testing::kDataHomeVariable);
  // exec makes the popen child the program itself instead of a shell running it.
  FILE* output = popen(("exec '" + program + "' serve --no-open").c_str(), "r");
  ASSERT_NE(output, nullptr);
  const EndStarted end_started{program, data_home, output};
  char line[512];
  // The server's first output line is its address, followed by a newline.
  ASSERT_NE(std::fgets(line, sizeof line, output), nullptr);
  const std::string url = line;
  const auto port = static_cast<std::uint16_t>(std::stoi(url.substr(url.rfind(':') + 1)));
  // The secret is taken as 32 characters, which leaves out the trailing newline.
  const std::string secret = url.substr(url.find("#k=") + 3, 32);
  auto call = [&](const std::string& body) {
    return http_exchange(
        port, "POST /bridge/invoke HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                  "\r\nX-Vastmere-Bridge: " + secret +
                  "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
  };

  const std::string relaunch = call(R"({"cmd":"relaunch_no_focus","args":{}})");
  EXPECT_EQ(status_of(relaunch), 200);
  EXPECT_EQ(body_of(relaunch), R"({"ok":null})");

  // The new process announces the same address once it serves it.
  ASSERT_NE(std::fgets(line, sizeof line, output), nullptr);
  // An identical line means the same port and the same secret.
  EXPECT_EQ(std::string(line), url);
  const std::string status = call(R"({"cmd":"scan_status","args":{}})");
  // This answer comes from the relaunched process, because the first one has handed over the
  // address.
  EXPECT_EQ(body_of(status), R"({"ok":false})") << status;

  const int pid = find_relaunched(program, data_home);
  ASSERT_NE(pid, 0);
  const auto proc = std::filesystem::path("/proc") / std::to_string(pid);
  // The secret must appear in neither the command line nor the environment of the new process.
  EXPECT_EQ(file_text(proc / "cmdline").find(secret), std::string::npos);
  EXPECT_EQ(file_text(proc / "environ").find(secret), std::string::npos);

  ::kill(pid, SIGTERM);
  // Waits up to 10 s (100 × 100 ms) for the process to exit after SIGTERM.
  for (int i = 0; i < 100 && running(pid); ++i) std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(running(pid));
}

#endif

}  // namespace
}  // namespace vastmere::host
