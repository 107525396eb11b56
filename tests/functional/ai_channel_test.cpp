// The AI channel over real loopback sockets: every refusal in its order, the exact reply
// head, the token and its file, the port, status and scan on a real scanner state, the
// tree endpoint, and clients that are slow or many.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "aichannel/ai_channel_state.h"
#include "aichannel/channel_commands.h"
#include "aichannel/channel_server.h"
#include "aichannel/channel_token.h"
#include "aichannel/proposals.h"
#include "aichannel/scan_endpoints.h"
#include "aichannel/snapshot_store.h"
#include "app/channel_scan_source.h"
#include "core/dispatcher.h"
#include "core/json.h"
#include "platform/tcp.h"
#include "scan/scan_session.h"
#include "scan/scan_state.h"
#include "support/data_home.h"
#include "support/loopback_http.h"
#include "support/native_path.h"
#include "support/recording_host.h"

namespace vastmere {
namespace {

using namespace std::chrono_literals;
using testing::body_of;
using testing::http_exchange;
using testing::read_to_end;
using testing::status_of;

// The fixture's token, installed in state_ and sent by get() and post(). It is 32 lowercase hex
// characters, the same form the token-file test expects of a generated token.
constexpr const char* kToken = "0123456789abcdef0123456789abcdef";
// Sizes are powers of 1024: later, min=1.5GB parses to 1.5 × 1073741824 = 1610612736 bytes.
constexpr std::uint64_t kGiB = 1024ull * 1024 * 1024;

// Fixture paths are written the POSIX way and used in this system's style (on drive C: on
// Windows). `key` is how the scanner records a path, `url` how a client may send it (the
// channel takes '/' for '\\'), `text` a path inside a JSON literal.
std::string key(std::string_view posix) {
  // The scanner's key for a fixture path: the path in this system's form, passed through
  // native_key.
  return testing::native_key(testing::example_path(posix));
}
// If example_path("/") is "/", the prefix is empty and "/data" stays "/data". If it is a drive
// root such as "C:\", the prefix is "C:" and the result is "C:/data".
std::string url(std::string_view posix) {
  const std::string drive = testing::example_path("/");
  return drive.substr(0, drive.size() - 1) + std::string(posix);
}
// Serialises the path as a JSON string and strips the two quotes. What remains is the escaped
// form, with each backslash doubled, ready to splice into hand-written JSON literals.
std::string text(const std::string& path) {
  const std::string quoted = to_json_text(Json(path));
  return quoted.substr(1, quoted.size() - 2);
}

// Each test gets a fresh data home, a host that records emitted events, a scan state the channel
// reads through source_, and a channel state holding kToken. source_ is declared after scans_ and
// host_, which it binds to, so both exist before it is built.
class AiChannelTest : public testing::DataHomeTest {
 protected:
  void SetUp() override {
    DataHomeTest::SetUp();
    // Set before any server starts, so every request built by get() and post() carries a valid
    // token.
    state_.token = kToken;
  }

  void TearDown() override {
    // The server is destroyed before the data home's own teardown runs.
    server_.reset();
    DataHomeTest::TearDown();
  }

  void start(aichannel::ChannelLimits limits = {}) {
    // 8284 is swapped for 0 so the system picks a free port. Any other requested port, as in the
    // port-taken test, is passed on unchanged.
    limits.port = limits.port == 8284 ? 0 : limits.port;  // never the real one in tests
    server_ = std::make_unique<aichannel::ChannelServer>(state_, source_, host_, limits);
    ASSERT_TRUE(server_->start());
    // The port actually bound is read back from the shared state. Tests that asked for 0, or for a
    // port already held, learn from it where to connect.
    port_ = static_cast<std::uint16_t>(state_.port.load());
    ASSERT_NE(port_, 0);
  }

  // A request with the usual head; `extra` lines end in CR LF.
  std::string get(const std::string& target, const std::string& extra = "") {
    // Host names the bound loopback port and the token is the fixture's. `extra` headers go
    // between them and the blank line that ends the head.
    return http_exchange(port_, "GET " + target +
                                    " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                                    "\r\nX-Vastmere-Token: " + kToken + "\r\n" + extra + "\r\n");
  }
  std::string post(const std::string& target, const std::string& body) {
    // Host is localhost without a port, and Content-Length is the body's byte count, so the server
    // reads exactly the body sent.
    return http_exchange(port_, "POST " + target +
                                    " HTTP/1.1\r\nHost: localhost\r\n"
                                    "X-Vastmere-Token: " +
                                    std::string(kToken) + "\r\nContent-Length: " +
                                    std::to_string(body.size()) + "\r\n\r\n" + body);
  }
  static Json json_of(const std::string& response) { return Json::parse(body_of(response)); }

  // The last-scan record is replaced under its own mutex. The status test passes fresh = false to
  // stand for a scan that reused directories.
  void record_scan(std::vector<std::string> roots, scan::Clock::time_point at, bool fresh = true) {
    std::lock_guard lock(scans_.last_scan_mutex);
    scans_.last_scan = scan::LastScan{std::move(roots), at, fresh, false};
  }
  // Both numbers of the entry get the same size. dir_sizes_generation is advanced with each write,
  // all under dir_sizes_mutex.
  void record_directory(const std::string& key, std::uint64_t size) {
    std::lock_guard lock(scans_.dir_sizes_mutex);
    scans_.dir_sizes[key] = {size, size};
    ++scans_.dir_sizes_generation;
  }

  testing::RecordingHost host_;
  scan::ScanState scans_;
  ChannelScanSource source_{scans_, host_};
  aichannel::AiChannelState state_;
  std::unique_ptr<aichannel::ChannelServer> server_;
  std::uint16_t port_ = 0;
};

// Each case is a raw request, the status it must get and, where given, the exact body. Cases with
// an empty body check the status alone.
TEST_F(AiChannelTest, ChecksEachRequestInOrderAndRepliesWithTheExactHead) {
  start();
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n";
  const std::string token = std::string("X-Vastmere-Token: ") + kToken + "\r\n";
  struct Case {
    const char* what;
    std::string request;
    int status;
    std::string body;
  };
  const std::string denied_host = R"({"error":"host not allowed"})";
  const std::string denied_origin = R"({"error":"origin not allowed"})";
  const std::string bad_request = R"({"error":"bad request"})";
  const std::string bad_token = R"({"error":"bad token"})";
  // `more` headers go right after the first Host line and before the token, so a second Host
  // header can follow the first.
  const auto with_host = [&](const std::string& value, const std::string& more = "") {
    return "GET /api/info HTTP/1.1\r\nHost: " + value + "\r\n" + more + token + "\r\n";
  };
  // The Origin comes after a valid Host, so only the origin decides the outcome. A value holding
  // CR LF injects a second Origin header.
  const auto with_origin = [&](const std::string& value) {
    return "GET /api/info HTTP/1.1\r\n" + host + "Origin: " + value + "\r\n" + token + "\r\n";
  };
  const std::string unknown = R"({"error":"unknown endpoint"})";
  // Checks run in order: host, then origin, then token, then method and path. A request that
  // breaks two of them gets the earlier refusal; for example, a wrong host plus a wrong origin
  // gives the host error. Two Host headers give 400, even when one is a loopback name. Host and
  // Origin names must be lowercase. A negative or non-numeric Content-Length counts as no body, so
  // the scan request gets 409.
  const std::vector<Case> cases = {
      {"localhost with a port",
       "GET /api/info HTTP/1.1\r\nHost: localhost:8284\r\n" + token + "\r\n", 200, ""},
      {"the IPv6 loopback", "GET /api/info HTTP/1.1\r\nHost: [::1]:8284\r\n" + token + "\r\n", 200,
       ""},
      {"LOCALHOST", "GET /api/info HTTP/1.1\r\nHost: LOCALHOST\r\n" + token + "\r\n", 403,
       denied_host},
      {"another name", "GET /api/info HTTP/1.1\r\nHost: example.com\r\n" + token + "\r\n", 403,
       denied_host},
      {"no host", "GET /api/info HTTP/1.1\r\n" + token + "\r\n", 403, denied_host},
      {"the first of two hosts",
       "GET /api/info HTTP/1.1\r\nHost: evil.example\r\n" + host + token + "\r\n", 400,
       bad_request},
      {"a loopback host before another", with_host("127.0.0.1", "Host: evil.example\r\n"), 400,
       bad_request},
      {"the same host twice", with_host("localhost", "host: localhost\r\n"), 400, bad_request},
      {"the bare loopback address", with_host("127.0.0.1"), 200, ""},
      {"the bare IPv6 loopback", with_host("[::1]"), 200, ""},
      {"a five-digit port", with_host("localhost:65535"), 200, ""},
      {"a name after the port", with_host("127.0.0.1:9@evil.com"), 403, denied_host},
      {"a name after the brackets", with_host("[::1]evil.com"), 403, denied_host},
      {"a colon without a port", with_host("127.0.0.1:"), 403, denied_host},
      {"a six-digit port", with_host("127.0.0.1:123456"), 403, denied_host},
      {"a port that is no number", with_host("localhost:80a"), 403, denied_host},
      {"a space before the port", with_host("localhost :80"), 403, denied_host},
      {"a longer name", with_host("127.0.0.1.evil.com"), 403, denied_host},
      {"an empty host", with_host(""), 403, denied_host},
      {"a loopback origin", with_origin("http://127.0.0.1:8284"), 200, ""},
      {"localhost as origin", with_origin("http://localhost"), 200, ""},
      {"the IPv6 origin", with_origin("http://[::1]:1"), 200, ""},
      {"a foreign origin", with_origin("http://evil.com"), 403, denied_origin},
      {"the null origin", with_origin("null"), 403, denied_origin},
      {"an empty origin", with_origin(""), 403, denied_origin},
      {"https", with_origin("https://127.0.0.1"), 403, denied_origin},
      {"a longer origin name", with_origin("http://127.0.0.1.evil.com"), 403, denied_origin},
      {"an origin with a path", with_origin("http://localhost:80/"), 403, denied_origin},
      {"an origin with a user", with_origin("http://evil@localhost"), 403, denied_origin},
      {"an origin in capitals", with_origin("http://LOCALHOST"), 403, denied_origin},
      {"a loopback origin before another",
       with_origin("http://localhost\r\nOrigin: http://evil.com"), 403, denied_origin},
      {"a wrong host before a wrong origin",
       "GET /api/info HTTP/1.1\r\nHost: evil\r\nOrigin: http://evil.com\r\n\r\n", 403, denied_host},
      {"a wrong origin before a missing token",
       "GET /api/info HTTP/1.1\r\n" + host + "Origin: http://evil.com\r\n\r\n", 403, denied_origin},
      {"a wrong host before a missing token", "GET /api/info HTTP/1.1\r\nHost: evil\r\n\r\n", 403,
       denied_host},
      {"a token with spaces",
       "GET /api/info HTTP/1.1\r\n" + host + "x-vastmere-token:   " + kToken + "  \r\n\r\n", 200,
       ""},
      {"no token", "GET /api/info HTTP/1.1\r\n" + host + "\r\n", 403, bad_token},
      {"a wrong token", "GET /api/info HTTP/1.1\r\n" + host + "X-Vastmere-Token: 0123\r\n\r\n", 403,
       bad_token},
      {"a path in other letters", "GET /api/Status HTTP/1.1\r\n" + host + token + "\r\n", 404,
       unknown},
      {"the same without a token", "GET /api/Status HTTP/1.1\r\n" + host + "\r\n", 403, bad_token},
      {"a trailing slash", "GET /api/info/ HTTP/1.1\r\n" + host + token + "\r\n", 404, unknown},
      {"a lower-case method", "get /api/info HTTP/1.1\r\n" + host + token + "\r\n", 404, unknown},
      {"HEAD", "HEAD /api/info HTTP/1.1\r\n" + host + token + "\r\n", 404, unknown},
      {"OPTIONS", "OPTIONS /api/info HTTP/1.1\r\n" + host + token + "\r\n", 404, unknown},
      {"an unknown method", "BREW /api/info HTTP/1.1\r\n" + host + token + "\r\n", 404, unknown},
      {"a target without a slash", "GET api/info HTTP/1.1\r\n" + host + token + "\r\n", 400,
       R"({"error":"bad request"})"},
      {"no space in the request line", "GET\r\n" + host + token + "\r\n", 400,
       R"({"error":"bad request"})"},
      {"a declared body one byte too large",
       "POST /api/scan HTTP/1.1\r\n" + host + token + "Content-Length: 1048577\r\n\r\n", 413,
       R"({"error":"body too large"})"},
      {"a negative length counts as none",
       "POST /api/scan HTTP/1.1\r\n" + host + token + "Content-Length: -5\r\n\r\n", 409, ""},
      {"a length that is no number counts as none",
       "POST /api/scan HTTP/1.1\r\n" + host + token + "Content-Length: 12abc\r\n\r\n", 409, ""},
  };
  // Where a case's body is empty, only the status is compared.
  for (const Case& c : cases) {
    const std::string response = http_exchange(port_, c.request);
    EXPECT_EQ(status_of(response), c.status) << c.what << "\n" << response;
    if (!c.body.empty()) {
      EXPECT_EQ(body_of(response), c.body) << c.what;
    }
  }

  // A disabled channel says so before it looks at anything else.
  state_.enabled = false;
  // With the channel disabled, requests with no Host, an unknown path, or two Hosts and a foreign
  // Origin all get the same full reply. Its Content-Length of 28 is the byte count of the JSON
  // body.
  for (const std::string request :
       {"GET /api/info HTTP/1.1\r\n\r\n", "GET /nowhere HTTP/1.1\r\n\r\n",
        "GET /api/info HTTP/1.1\r\nHost: a\r\nHost: b\r\nOrigin: x\r\n\r\n"}) {
    EXPECT_EQ(http_exchange(port_, request),
              "HTTP/1.1 403 Forbidden\r\n"
              "Content-Type: application/json; charset=utf-8\r\n"
              "Content-Length: 28\r\n"
              "Cache-Control: no-store\r\n"
              "Connection: close\r\n"
              "\r\n"
              R"({"error":"channel disabled"})")
        << request;
  }
}

TEST_F(AiChannelTest, LimitsTheHeadAndTheBody) {
  start();
  // 16384 bytes without the blank line: still reading. One more: 431.
  auto connection = platform::connect_loopback(port_);
  ASSERT_TRUE(connection);
  // The filler pads this partial head to exactly 16384 bytes, with no blank line yet.
  const std::string line = "GET /api/info HTTP/1.1\r\nX-Filler: ";
  (*connection)->write_all(line + std::string(16384 - line.size(), 'a'));
  char byte;
  // A 300 ms read that returns nothing shows the server is still waiting for more of the head.
  auto early = (*connection)->read_some(&byte, 1, 300);
  EXPECT_FALSE(early) << "answered before the head was too large";
  (*connection)->write_all("a");
  // The one extra byte takes the head past 16384, and the server answers 431.
  const std::string response = read_to_end(**connection);
  EXPECT_EQ(status_of(response), 431);
  EXPECT_EQ(body_of(response), R"({"error":"header too large"})");

  // Exactly the largest body is taken in (and, not being JSON, matches nothing).
  const std::string largest = post("/api/scan", std::string(1048576, 'x'));
  EXPECT_EQ(status_of(largest), 409) << largest.substr(0, 200);

  // A body cut short is answered with what came.
  auto cut = platform::connect_loopback(port_);
  ASSERT_TRUE(cut);
  (*cut)->write_all(
      "POST /api/scan HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Vastmere-Token: " + std::string(kToken) +
      "\r\nContent-Length: 100\r\n\r\n{\"policy\":\"refresh\",\"roots\":[");
  (*cut)->shutdown_write();
  const std::string partial = read_to_end(**cut);
  EXPECT_EQ(status_of(partial), 409);
  EXPECT_EQ(
      body_of(partial),
      R"({"started":false,"reused":false,"error":"没有匹配的目录明细。请从 Vastmere 面板复制所需模式的 AI 指令。"})");
}

TEST_F(AiChannelTest, TheTokenFileIsPrivateAndAResetRefusesTheOldTokenAtOnce) {
  const auto file = data_dir() / aichannel::kTokenFileName;
  // The first start makes the data directory, for its owner alone.
  const std::string first = aichannel::load_or_create_token();
  // The file holds the token, then the version member, byte for byte.
  EXPECT_EQ(contents(file), R"({"token":")" + first + R"(","v":1})");
  // Windows keeps %APPDATA% to its user already, and has no permission bits to check.
#ifndef _WIN32
  struct stat st {};
  ASSERT_EQ(::stat(data_dir().c_str(), &st), 0);
  // The data directory made by the first load has mode 0700: read, write and search for the owner
  // alone.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
#endif
  // A planted token that anyone could guess is no secret: it is replaced and the file
  // rewritten.
  for (const std::string broken :
       {"", "not json", "{}", R"({"token":"   ","v":1})", R"({"token":7})", R"({"token":"a"})",
        R"({"token":"  kept  ","v":1})", R"({"token":"0123456789abcdef0123456789abcde"})",
        R"({"token":"0123456789abcdef0123456789abcdeg"})",
        R"({"token":"0123456789abcdef 0123456789abcdef"})",
        R"({"token":"0123456789abcdef","token":"0123456789abcdef0123456789abcdef"})"}) {
    // Each broken file makes load_or_create_token write a new 32-character lowercase hex token.
    // The cases are: empty, not JSON, no token, a blank or non-string token, one too short, 31
    // characters, a non-hex character, an inner space, and a duplicate member.
    put(file, broken);
    const std::string token = aichannel::load_or_create_token();
    EXPECT_EQ(token.size(), 32u) << broken;
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(contents(file), R"({"token":")" + token + R"(","v":1})") << broken;
  }
  // Accepting is looser than generating. Surrounding spaces are trimmed, 42 characters and
  // uppercase hex are kept, and the file is left exactly as written.
  for (const std::string kept : {std::string(kToken), std::string(kToken) + "0123456789",
                                 std::string("0123456789ABCDEF0123456789abcdef")}) {
    const std::string written = R"({"token":"  )" + kept + R"(  ","v":1})";
    put(file, written);
    EXPECT_EQ(aichannel::load_or_create_token(), kept);
    EXPECT_EQ(contents(file), written) << "a good token's file is left as it is";
  }

  start();
  ASSERT_EQ(status_of(get("/api/info")), 200);
  // reset_token takes effect on the very next request: the old token that get() still sends is
  // refused.
  aichannel::reset_token(state_);
  EXPECT_EQ(body_of(get("/api/info")), R"({"error":"bad token"})");
  const std::string fresh = state_.current_token();
  EXPECT_NE(fresh, kToken);
  // The new token is also written back to the file in the same form.
  EXPECT_EQ(contents(file), R"({"token":")" + fresh + R"(","v":1})");
#ifndef _WIN32
  // The token file itself has mode 0600. st is reused from the directory check above.
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
#endif
}

TEST_F(AiChannelTest, TakesAnotherPortWhenItsOwnIsTakenAndThePageSeesIt) {
  // A listener holds a loopback port. Asking the channel for that same port makes it bind another,
  // and ai_channel_info must report the one actually used.
  auto taken = platform::TcpListener::listen_loopback(0);
  ASSERT_TRUE(taken);
  aichannel::ChannelLimits limits;
  limits.port = (*taken)->port();
  start(limits);
  EXPECT_NE(port_, (*taken)->port());

  Dispatcher dispatcher(host_);
  aichannel::register_channel_commands(dispatcher, state_);
  // The dispatcher answers through a callback; the promise turns that into a blocking wait.
  std::promise<Reply> replied;
  dispatcher.invoke("ai_channel_info", Json::object(),
                    [&](const Reply& r) { replied.set_value(r); });
  const Reply info = replied.get_future().get();
  ASSERT_TRUE(info.is_ok());
  // The members are compared as text, so their order (enabled, port, token) is checked too.
  EXPECT_EQ(to_json_text(info.value()), R"({"enabled":true,"port":)" + std::to_string(port_) +
                                            R"(,"token":")" + kToken + R"("})");
}

TEST_F(AiChannelTest, StatusIsReadyFromTheDetailsOfAFreshScanForFifteenMinutes) {
  record_directory(key("/data"), 5 * kGiB);
  record_directory(key("/data/photos"), kGiB);
  scans_.control.scan_counter = 7;
  scans_.control.status = "completed";
  const aichannel::ChannelClock now = aichannel::ChannelClock::now();
  // Each call records a scan of /data that ended `age` before one fixed now, then asks about the
  // given paths.
  auto status = [&](std::chrono::milliseconds age, std::vector<std::string> paths, bool reuse) {
    record_scan({key("/data")}, now.steady - age);
    for (std::string& path : paths) path = key(path);
    return aichannel::status_object(source_, nullptr, paths, reuse, now);
  };
  const Json ready = status(899s, {"/data/photos"}, false);
  EXPECT_EQ(ready["ready"], true);
  EXPECT_EQ(ready["source"], "detail");
  EXPECT_EQ(ready["scanId"], 7);
  // Age counts whole seconds. 900.999 s truncates to 900, still inside the fifteen-minute window
  // of 900 seconds, while 901 s is outside it.
  EXPECT_EQ(status(900'999ms, {"/data/photos"}, false)["ready"], true) << "900 whole seconds";
  EXPECT_EQ(status(901s, {"/data/photos"}, false)["ready"], false);
  EXPECT_EQ(status(901s, {"/data/photos"}, false)["scanAgeSeconds"], 901);
  // With reuse asked for, age no longer matters: even 4000 s is ready.
  EXPECT_EQ(status(4000s, {"/data/photos"}, true)["ready"], true);
  EXPECT_EQ(status(10s, {"/data/videos"}, false)["ready"], false) << "never recorded";
  // /database shares the prefix /data but is not below it.
  EXPECT_EQ(status(10s, {"/database"}, false)["ready"], false) << "outside the root";
  EXPECT_EQ(status(10s, {}, false)["ready"], false) << "nothing asked";
  record_scan({key("/data")}, now.steady - 10s, /*fresh=*/false);
  EXPECT_EQ(aichannel::status_object(source_, nullptr, {key("/data")}, false, now)["ready"], false)
      << "a scan that reused directories";

  // Over the socket: member order, the path normalised, and a running scan is never ready.
  record_scan({key("/data")}, scan::Clock::now() - 10s);
  start();
  // The path arrives in quotes (%22) and with a trailing slash, yet /data is reported, so both are
  // stripped. Members come in byte order of their names.
  EXPECT_EQ(
      body_of(get("/api/status?path=%22" + url("/data/") + "%22&policy=auto")),
      R"({"completedRoots":[")" + text(key("/data")) +
          R"("],"detailsLimited":false,"hasSnapshot":false,"progress":null,)"
          R"("ready":true,"root":null,"scanAgeSeconds":10,"scanId":7,"scanState":"completed",)"
          R"("scanning":false,"snapshotScanId":null,"source":"detail"})");
  {
    // Marking the scan as running under control_mutex makes the same record not ready, and the
    // reply then has no source member.
    std::lock_guard lock(scans_.control_mutex);
    scans_.control.scanning = true;
  }
  const Json running = json_of(get("/api/status?path=" + url("/data")));
  EXPECT_EQ(running["ready"], false);
  EXPECT_EQ(running["scanning"], true);
  EXPECT_FALSE(running.contains("source"));
}

TEST_F(AiChannelTest, PostScanStartsOnlyOnRefreshAndConfirmsReuse) {
  start();
  const std::string no_match =
      R"({"started":false,"reused":false,"error":"没有匹配的目录明细。请从 Vastmere 面板复制所需模式的 AI 指令。"})";
  // Text that does not parse gets the same no-match reply as a body cut short.
  EXPECT_EQ(body_of(post("/api/scan", "this is not json")), no_match);
  // roots must be an array of strings: a bare string and an array holding a number are refused
  // alike.
  EXPECT_EQ(body_of(post("/api/scan", R"({"policy":"refresh","roots":"/data"})")),
            R"({"started":false,"error":"请提供 roots 目录列表"})");
  EXPECT_EQ(body_of(post("/api/scan", R"({"policy":"refresh","roots":["/data",3]})")),
            R"({"started":false,"error":"请提供 roots 目录列表"})");
  const std::string empty = post("/api/scan", R"({"policy":"refresh","roots":[]})");
  EXPECT_EQ(status_of(empty), 400);
  EXPECT_EQ(json_of(empty)["started"], false);

  // A real scan; held at its start (it first clears the last scan's record) so that the
  // second request surely comes while it runs.
  const auto tree = scratch() / "tree";
  // A small real tree of three directories for a full refresh scan.
  for (const char* dir : {"7/a", "7/b", "8"}) std::filesystem::create_directories(tree / dir);
  const std::string body =
      R"({"policy":"refresh","roots":[)" + to_json_text(Json(tree.string())) + R"(],"full":true})";
  {
    // Holding last_scan_mutex stalls the scan at its start, where it clears the last record. The
    // second POST therefore arrives while the first is still running, and gets 409.
    std::unique_lock hold(scans_.last_scan_mutex);
    const std::string started = post("/api/scan", body);
    EXPECT_EQ(status_of(started), 202) << started;
    EXPECT_EQ(json_of(started)["started"], true);
    const std::string again = post("/api/scan", body);
    EXPECT_EQ(status_of(again), 409);
    EXPECT_EQ(body_of(again), R"({"error":"已有扫描在进行，请等当前扫描结束","started":false})");
  }
  // After the lock is released, the test waits for scan-finished before relying on the new record.
  ASSERT_TRUE(host_.wait_for([](const auto& e) { return e.first == "scan-finished"; }));

  // The scan just made is reused for any path below its root.
  const std::string reused = post("/api/scan", R"({"policy":"reuse","root":)" +
                                                   to_json_text(Json((tree / "7").string())) + "}");
  EXPECT_EQ(status_of(reused), 200) << reused;
  EXPECT_EQ(json_of(reused)["reused"], true);
  // An unknown policy gets the no-match reply.
  EXPECT_EQ(body_of(post("/api/scan", R"({"policy":"sometimes","root":)" +
                                          to_json_text(Json(tree.string())) + "}")),
            no_match);
}

TEST_F(AiChannelTest, TheTreeAnswersFromTheRecordsInJsonAndAsAFlatList) {
  // A root of 300 GiB holding 250 children of 1 GiB each, named d1000 to d1249.
  record_directory(key("/data"), 300 * kGiB);
  for (int i = 0; i < 250; ++i) record_directory(key("/data/d" + std::to_string(1000 + i)), kGiB);
  start();
  // With no path and no snapshot there is no root to default to.
  EXPECT_EQ(body_of(get("/api/tree")), R"({"error":"no scan yet"})");
  const std::string missing = get("/api/tree?path=" + url("/elsewhere"));
  EXPECT_EQ(status_of(missing), 404);
  EXPECT_EQ(json_of(missing)["error"], "path not found in scan records (未扫描或不在此范围内)");

  // depth=0 comes back as 1, and min=1.5GB as 1610612736. Every 1 GiB child is below that, so they
  // appear only in agg (n 250) and there is no children list.
  const Json tree = json_of(get("/api/tree?path=" + url("/data/") + "&depth=0&min=1.5GB"));
  EXPECT_EQ(tree["depth"], 1);
  EXPECT_EQ(tree["min"], 1610612736ull);
  EXPECT_EQ(tree["agg"]["n"], 250);
  EXPECT_FALSE(tree.contains("children"));
  // At min=10MB every child qualifies, but the list stops at 200 and the other 50 are counted in
  // more.
  const Json listed = json_of(get("/api/tree?path=" + url("/data") + "&min=10MB"));
  EXPECT_EQ(listed["children"].size(), 200u);
  EXPECT_EQ(listed["more"], 50);
  EXPECT_EQ(listed["truncated"], false);

  const std::string flat = get("/api/tree?path=" + url("/data") + "&flat=1&max=5");
  EXPECT_EQ(testing::header_of(flat, "Content-Type"), "text/plain; charset=utf-8");
  const std::string text = body_of(flat);
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < text.size();) {
    const auto end = text.find('\n', at);
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  // max=5 is raised to 10, the least allowed. The text is then a header line, ten entries, and a
  // closing line counting the 240 left out.
  ASSERT_EQ(lines.size(), 12u) << text;  // header, 10 entries (the least there is), the rest
  // An entry shows its size in MB with one decimal (1 GiB is 1024.0MB), then D for a directory,
  // then the key.
  EXPECT_EQ(lines[1], "1024.0MB  D  " + key("/data/d1000"));
  EXPECT_EQ(lines.back(), "# （还有 240 项未显示：加大 max、提高 min 或减小 depth）");

  {
    std::lock_guard lock(scans_.control_mutex);
    // While a refresh runs, the tree endpoint refuses to answer.
    scans_.control.refreshing = true;
  }
  EXPECT_EQ(body_of(get("/api/tree?path=" + url("/data"))), R"({"error":"scan in progress"})");
}

TEST_F(AiChannelTest, ServesThePagesSnapshotWholeOrTrimmedAndAsASecondSource) {
  start();
  EXPECT_EQ(body_of(get("/api/scan")), R"({"error":"no scan yet"})");
  // The page's paths, as JSON text.
  const std::string data = text(testing::example_path("/data"));
  const std::string a = text(testing::example_path("/data/a"));
  const std::string x = text(testing::example_path("/data/a/x"));
  // A hand-made page snapshot. Root /data has s 30 and al 40. Its child a has s 20 and al 24 and
  // holds x. The file f.bin, marked f, has s 10 and al 16.
  const std::string raw =
      R"({"scanId":3,"root":")" + data + R"(","types":[],"tree":{"p":")" + data +
      R"(","s":30,"al":40,"c":[)"
      R"({"p":")" +
      a + R"(","s":20,"al":24,"c":[{"p":")" + x +
      R"(","s":20,"al":24}]},)"
      R"({"p":")" +
      text(testing::example_path("/data/f.bin")) + R"(","s":10,"al":16,"f":1}]}})";
  const aichannel::ChannelClock now = aichannel::ChannelClock::now();
  {
    auto snapshot = std::make_shared<aichannel::Snapshot>();
    snapshot->raw = raw;
    snapshot->value = Json::parse(raw);
    // Scanned one minute before now, which the status check later reads as 60 seconds.
    snapshot->scanned_at_ms = now.wall_ms - 60'000;
    std::lock_guard lock(state_.snapshot_mutex);
    state_.snapshot = std::move(snapshot);
  }
  EXPECT_EQ(body_of(get("/api/scan")), raw) << "the page's text as it came";
  // tree=0 drops the tree, and the remaining members come back in name order.
  EXPECT_EQ(body_of(get("/api/scan?tree=0&depth=2")),
            R"({"root":")" + data + R"(","scanId":3,"types":[]})");
  // depth=0 keeps only the root, with an agg over its two children: s 20 + 10 = 30, al 24 + 16 =
  // 40, n 2.
  EXPECT_EQ(body_of(get("/api/scan?depth=0")),
            R"({"root":")" + data +
                R"(","scanId":3,"tree":{"agg":{"al":40,"n":2,"s":30},"al":40,"p":")" + data +
                R"(","s":30},)"
                R"("types":[]})");
  // %2B decodes to '+', so depth is read as 1. The first child keeps no children, only an agg of
  // x.
  EXPECT_EQ(json_of(get("/api/scan?depth=%2B1"))["tree"]["c"][0],
            Json::parse(R"({"agg":{"al":24,"n":1,"s":20},"al":24,"p":")" + a + R"(","s":20})"));
  // The trimmed tree's root is the path asked for, as a key; its nodes keep the page's text.
  EXPECT_EQ(body_of(get("/api/scan?path=" + url("/data/a/"))),
            R"({"root":")" + text(key("/data/a")) +
                R"(","rootAlloc":24,"rootSize":20,"scannedAtMs":)" +
                std::to_string(now.wall_ms - 60'000) +
                R"(,"source":"snapshot","tree":{"al":24,"c":[{"al":24,"p":")" + x +
                R"(","s":20}],"p":")" + a + R"(","s":20}})");
  EXPECT_EQ(body_of(get("/api/scan?path=" + url("/data/b"))),
            R"({"error":"path not found in saved snapshot"})");

  EXPECT_TRUE(
      body_of(get("/api/info")).starts_with(R"({"app":"vastmere","endpoints":["GET  /api/status)"));
  EXPECT_EQ(json_of(get("/api/info"))["root"], testing::example_path("/data"));
  // With no detail records, status falls back to the snapshot and reports its scan id and age.
  const Json from_snapshot = json_of(get("/api/status?path=" + url("/data/a")));
  EXPECT_EQ(from_snapshot["source"], "snapshot");
  EXPECT_EQ(from_snapshot["snapshotScanId"], 3);
  EXPECT_EQ(from_snapshot["scanAgeSeconds"], 60);
  // A path that is a file in the snapshot is never ready.
  EXPECT_EQ(json_of(get("/api/status?path=" + url("/data/f.bin")))["ready"], false) << "a file";
  EXPECT_EQ(json_of(get("/api/status?path=" + url("/data/a") + "&policy=reuse"))["ready"], true);

  // Once a detail record exists, /api/tree without a path defaults to the snapshot's root.
  record_directory(key("/data"), 30);
  EXPECT_EQ(json_of(get("/api/tree"))["path"], key("/data")) << "the snapshot's root by default";
}

TEST_F(AiChannelTest, ProposalsWaitOnePerScopeAndTheAssistantReadsTheirOutcome) {
  start();
  const auto nowhere = [](const std::string& name) {
    return text(testing::example_path("/vastmere-nowhere/" + name));
  };
  const std::string here = R"({"summary":"s","items":[{"action":"migrate","src":")" + nowhere("a") +
                           R"(","dest_root":")" + text(testing::example_path("/mnt")) + R"("}]})";
  // The example paths lie on the volume of "/", so their proposals take that root's key as their
  // scope.
  const std::string root_scope = key("/");  // the volume's root
  const std::string first = post("/api/proposal", here);
  ASSERT_EQ(status_of(first), 200) << first;
  const std::string first_id = json_of(first)["id"];
  EXPECT_TRUE(first_id.starts_with("p"));
  // Posting shows the proposal to the page as an ai-proposal event carrying its id and scope.
  ASSERT_TRUE(host_.wait_for([&](const auto& e) {
    return e.first == "ai-proposal" && e.second["id"] == first_id &&
           e.second["scope"] == root_scope;
  }));
  // Relative paths touch no volume: their scope is global, beside the one of "/".
  const std::string relative = R"({"items":[{"action":"note","src":"docs/x"},{"src":7}]})";
  EXPECT_EQ(status_of(post("/api/proposal", relative)), 200);
  // While a proposal is pending, another in the same scope is refused, and the error names the
  // scope.
  EXPECT_EQ(body_of(post("/api/proposal",
                         R"({"items":[{"action":"cleanup","src":")" + nowhere("b") + R"("}]})")),
            R"({"error":"范围【)" + text(root_scope) + R"(】已有待确认的提案，等用户确认后再发"})");
  EXPECT_EQ(body_of(post("/api/proposal", relative)),
            R"({"error":"范围【global】已有待确认的提案，等用户确认后再发"})");

  // None of these has a non-empty items array: an empty array, an object, a top-level array, no
  // items at all.
  for (const std::string bad :
       {R"({"items":[]})", R"({"items":{}})", R"([1,2])", R"({"summary":"x"})"}) {
    const std::string reply = post("/api/proposal", bad);
    EXPECT_EQ(status_of(reply), 400) << bad;
    EXPECT_EQ(body_of(reply), R"({"error":"items must be a non-empty array"})") << bad;
  }
  const std::string broken = post("/api/proposal", R"({"items":[)");
  EXPECT_EQ(status_of(broken), 400);
  EXPECT_TRUE(json_of(broken)["error"].get<std::string>().starts_with("invalid json: "));

  // The page reports the outcome; the assistant reads it, and the scope is free again.
  aichannel::report_proposal_result(state_, first_id, "done",
                                    Json::parse(R"([{"ok":true,"i":0}])"));
  const Json outcome = json_of(get("/api/proposal?id=" + first_id));
  EXPECT_EQ(outcome["status"], "done");
  EXPECT_EQ(to_json_text(outcome["results"]), R"([{"i":0,"ok":true}])");
  // An id that was never issued reads as none.
  EXPECT_EQ(body_of(get("/api/proposal?id=p1")), R"({"status":"none"})");
  // status, scope and id sent by the client are ignored. The stored proposal gets a fresh id,
  // pending status and the scope computed from its items.
  const std::string again =
      post("/api/proposal",
           R"({"summary":"z","status":"done","scope":"x","id":"mine","items":[{"src":")" +
               nowhere("c") + R"("}]})");
  ASSERT_EQ(status_of(again), 200);
  const std::string newest = body_of(get("/api/proposal"));
  EXPECT_EQ(newest, R"({"id":)" + to_json_text(json_of(again)["id"]) + R"(,"items":[{"src":")" +
                        nowhere("c") + R"("}],"results":[],"scope":")" + text(root_scope) +
                        R"(","status":"pending","summary":"z"})");
}

TEST_F(AiChannelTest, ProposalIdsAreUniqueAndTheFileKeepsPendingOnesAcrossARestart) {
  const std::vector<std::string> mounts = {"/", "/home"};
  // A scope is made of volumes: mount points on Linux, drives on Windows.
#ifdef _WIN32
  EXPECT_EQ(aichannel::proposal_scope(
                Json::parse(R"([{"src":" D:\\me\\a "},{"src":"c:/etc"},{"src":"d:\\"}])"), mounts),
            "c:\\,d:\\");
  const std::string home = "C:\\home\\me", other = "D:\\var\\x", home_scope = "c:\\";
#else
  // Paths are trimmed and each maps to its deepest mount or drive. The distinct volumes are sorted
  // and joined with commas: /home/me/a and /home give /home, /etc gives /.
  EXPECT_EQ(aichannel::proposal_scope(
                Json::parse(R"([{"src":" /home/me/a "},{"src":"/etc"},{"src":"/home"}])"), mounts),
            "/,/home");
  const std::string home = "/home/me", other = "/var/x", home_scope = "/home";
#endif
  // 25 finished proposals, all within one millisecond, then two pending ones.
  std::vector<std::string> ids;
  // All 25 are posted at clock value 1000 and get p1000 to p1024, so an id already taken moves the
  // next one up by one.
  for (int i = 0; i < 25; ++i) {
    const auto reply =
        aichannel::post_proposal(state_, host_, R"({"items":[{"src":"x"}]})", 1000, mounts);
    ASSERT_EQ(reply.status, 200);
    ids.push_back(Json::parse(reply.body)["id"]);
    aichannel::report_proposal_result(state_, ids.back(), "done", Json::array());
  }
  EXPECT_EQ(ids.front(), "p1000");
  EXPECT_EQ(ids.back(), "p1024");
  // Posted at 1000 too, it becomes p1025; the other, at 2000, becomes p2000.
  aichannel::post_proposal(state_, host_, R"({"items":[{"src":)" + to_json_text(Json(home)) + "}]}",
                           1000, mounts);
  aichannel::post_proposal(
      state_, host_, R"({"items":[{"src":)" + to_json_text(Json(other)) + "}]}", 2000, mounts);
  {
    std::lock_guard lock(state_.proposals_mutex);
    // 22 remain: the 20 newest of the 25 finished ones (p1005 to p1024), then the two pending
    // ones.
    ASSERT_EQ(state_.proposals.size(), 22u);
    EXPECT_EQ(state_.proposals.front()["id"], "p1005") << "the 20 newest finished ones stay";
    EXPECT_EQ(state_.proposals[20]["id"], "p1025");
    EXPECT_EQ(state_.proposals[21]["id"], "p2000");
  }
  const auto file = data_dir() / aichannel::kProposalFileName;
#ifndef _WIN32
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
#endif
  const Json stored = Json::parse(contents(file));
  EXPECT_EQ(stored["v"], 2);
  EXPECT_EQ(stored["proposals"].size(), 22u);

  // A restart restores only the two pending proposals. The home one comes first, scoped to the
  // home volume.
  aichannel::AiChannelState restarted;
  aichannel::restore_pending_proposals(restarted);
  ASSERT_EQ(restarted.proposals.size(), 2u);
  EXPECT_EQ(restarted.proposals[0]["scope"], home_scope);

  // A single proposal at top level is restored only if pending. A finished one, broken JSON, or a
  // non-array proposals member restores nothing.
  for (const auto& [text, restored] : std::vector<std::pair<std::string, std::size_t>>{
           {R"({"id":"p5","status":"pending","items":[{"src":"/a"}]})", 1},  // the older form
           {R"({"id":"p5","status":"done","items":[{"src":"/a"}]})", 0},
           {"{not json", 0},
           {R"({"proposals":"no","v":2})", 0}}) {
    put(file, text);
    aichannel::AiChannelState fresh;
    aichannel::restore_pending_proposals(fresh);
    EXPECT_EQ(fresh.proposals.size(), restored) << text;
  }
}

TEST_F(AiChannelTest, ABodyThatNamesAMemberTwiceIsRefusedBeforeAnythingHappens) {
  start();
  const std::string nowhere = text(testing::example_path("/vastmere-nowhere/a"));
  struct Case {
    const char* what;
    std::string target;
    std::string body;
    std::string error;
  };
  const Case cases[] = {
      {"a scan's policy", "/api/scan",
       R"({"policy":"refresh","roots":[")" + nowhere + R"("],"policy":"reuse"})",
       R"({"error":"duplicate member: policy"})"},
      {"a proposal's item", "/api/proposal",
       R"({"items":[{"action":"cleanup","src":")" + nowhere + R"(","src":"/"}]})",
       R"({"error":"duplicate member: src"})"},
      {"a name that decodes the same", "/api/proposal",
       R"({"items":[{"src":"x"}],"\u0069tems":[{"src":"y"}]})",
       R"({"error":"duplicate member: items"})"},
      {"a name that must be escaped", "/api/proposal",
       R"({"items":[{"src":"x","a\"\u0001":1,"a\"\u0001":2}]})",
       R"({"error":"duplicate member: a\"\u0001"})"},
  };
  for (const Case& c : cases) {
    const std::string reply = post(c.target, c.body);
    EXPECT_EQ(status_of(reply), 400) << c.what << "\n" << reply;
    EXPECT_EQ(body_of(reply), c.error) << c.what;
  }
  // Nothing was stored or emitted, so each refusal came before any proposal or scan.
  EXPECT_EQ(body_of(get("/api/proposal")), R"({"status":"none"})");
  EXPECT_TRUE(host_.events().empty()) << "no proposal shown and no scan started";
}

TEST_F(AiChannelTest, AProposalHoldsAtMost500Items) {
  start();
  const auto items = [](int count) {
    Json list = Json::array();
    for (int i = 0; i < count; ++i)
      list.push_back({{"action", "note"}, {"src", "docs/" + std::to_string(i)}});
    return to_json_text(Json{{"items", list}});
  };
  // 501 items get 413, and nothing is stored; 500 is the most.
  const std::string over = post("/api/proposal", items(501));
  EXPECT_EQ(status_of(over), 413);
  EXPECT_EQ(body_of(over), R"({"error":"too many items: at most 500 per proposal"})");
  EXPECT_EQ(body_of(get("/api/proposal")), R"({"status":"none"})");
  const std::string most = post("/api/proposal", items(500));
  ASSERT_EQ(status_of(most), 200) << most;
  EXPECT_EQ(json_of(get("/api/proposal"))["items"].size(), 500u);

  // A larger one restored from the file at start-up stays: only new ones are bounded.
  Json large = Json::parse(items(600));
  large["id"] = "p1";
  large["status"] = "pending";
  put(data_dir() / aichannel::kProposalFileName,
      to_json_text(Json{{"proposals", Json::array({large})}, {"v", 2}}));
  aichannel::AiChannelState later;
  aichannel::restore_pending_proposals(later);
  ASSERT_EQ(later.proposals.size(), 1u);
  EXPECT_EQ(later.proposals[0]["items"].size(), 600u);
}

TEST_F(AiChannelTest, KeepsTheNewestSnapshotWithinItsSizeLimitAndServesItsBytes) {
  // Builds a snapshot text of exactly `size` bytes by padding the pad member with spaces.
  const auto snapshot_of = [](std::uint64_t at, std::size_t size) {
    std::string text = R"({"scannedAtMs":)" + std::to_string(at) + R"(,"pad":")";
    const std::string end = R"("})";
    text += std::string(size - text.size() - end.size(), ' ') + end;
    return text;
  };
  // 8388608 bytes (8 MiB) is the most. One byte more is refused and nothing is stored.
  EXPECT_EQ(aichannel::store_snapshot(state_, snapshot_of(1000, 8388609)), "扫描快照超出大小限制");
  EXPECT_EQ(state_.current_snapshot(), nullptr);
  const std::string largest = snapshot_of(1000, 8388608);
  EXPECT_EQ(aichannel::store_snapshot(state_, largest), "");
  // A snapshot with an earlier scannedAtMs is accepted but not kept.
  EXPECT_EQ(aichannel::store_snapshot(state_, snapshot_of(900, 100)), "") << "older: dropped";
  EXPECT_EQ(state_.current_snapshot()->raw, largest);
  // A text that does not parse is refused, and the stored snapshot stays.
  EXPECT_NE(aichannel::store_snapshot(state_, "{\"scannedAtMs\":"), "");
  EXPECT_EQ(state_.current_snapshot()->raw, largest);

  const std::string pushed =
      R"({"app":"vastmere","scannedAtMs":1000,"tree":{"p":"/x","s":1,"al":2}})";
  // At an equal scannedAtMs, the later push replaces the stored one.
  EXPECT_EQ(aichannel::store_snapshot(state_, pushed), "") << "equal times: the newer push";
  EXPECT_EQ(state_.current_snapshot()->scanned_at_ms, 1000u);
  start();
  EXPECT_EQ(body_of(get("/api/scan")), pushed);
  EXPECT_EQ(body_of(get("/api/scan?tree=0")), R"({"app":"vastmere","scannedAtMs":1000})");
}

TEST_F(AiChannelTest, SlowAndIdleClientsDoNotKeepOthersWaiting) {
  // At most 64 connections are served, and a whole head is due within 1.5 s.
  aichannel::ChannelLimits limits;
  limits.max_connections = 64;
  limits.request_deadline = 1500ms;
  start(limits);
  // More idle connections than the server keeps, and some sending a byte at a time.
  std::vector<std::unique_ptr<platform::TcpConnection>> idle;
  // 200 idle connections are more than the 64 kept, yet each fresh get below must still succeed.
  for (int i = 0; i < 200; ++i) {
    auto c = platform::connect_loopback(port_);
    ASSERT_TRUE(c);
    idle.push_back(std::move(c.value()));
  }
  std::vector<std::unique_ptr<platform::TcpConnection>> trickling;
  for (int i = 0; i < 20; ++i) {
    auto c = platform::connect_loopback(port_);
    ASSERT_TRUE(c);
    trickling.push_back(std::move(c.value()));
  }
  // Each round sends one more byte of the request line to every trickling client, and a normal
  // request must be answered between rounds.
  for (const char byte : std::string("GET /api/info")) {
    for (auto& c : trickling) c->write_all(std::string(1, byte));
    EXPECT_EQ(status_of(get("/api/info")), 200);
  }
  // The whole head is due within the deadline, however steadily it trickles.
  const std::string cut_off = read_to_end(*trickling.front(), 5'000);
  EXPECT_EQ(cut_off, "");
}

}  // namespace
}  // namespace vastmere
