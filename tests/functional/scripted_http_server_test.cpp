// The scripted HTTP server that the HTTP client tests stand on, over real loopback sockets:
// each response shape, what it records, large bodies, and a prompt stop.
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/tcp.h"
#include "support/loopback_http.h"
#include "support/scripted_http_server.h"

namespace vastmere {
namespace {

using namespace std::chrono_literals;
using testing::body_of;
using testing::header_of;
using testing::http_exchange;
using testing::read_to_end;
using testing::ScriptedHttpServer;
using testing::ScriptedResponse;
using testing::status_of;

// Sends a minimal GET with only a Host header and returns the raw response, head and body, as the
// server wrote it.
std::string get(std::uint16_t port, const std::string& target) {
  return http_exchange(port, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
}

TEST(ScriptedHttpServer, AnswersEachPathAsScripted) {
  ScriptedHttpServer server;
  const std::string manifest = R"({"version":"2.1.0","url":"/download/app"})";
  server.route("/manifest.json", {.body = manifest});
  // The header announces 1000 bytes, but the connection closes after 300 of them.
  server.route("/download/cut", {.body = std::string(1000, 'x'), .cut_after = 300});
  server.route("/stream", {.body = "until the close", .send_length = false});
  server.route("/moved", {.status = 302, .headers = {{"Location", "/manifest.json"}}});
  // Status 0 means the connection is dropped with no response at all, so the body is never sent.
  server.route("/drop", {.status = 0, .body = "never sent"});

  struct Case {
    std::string target;
    int status;  // 0: no response at all
    std::string body;
    std::string content_length;  // empty: no such header
  };
  // The query string is ignored when matching, but a trailing slash makes another path. An
  // unmatched path gets 404 with Content-Length 0, and a response with send_length false has no
  // Content-Length header.
  const std::vector<Case> cases = {
      {"/manifest.json", 200, manifest, std::to_string(manifest.size())},
      {"/manifest.json?channel=stable&x=1", 200, manifest, std::to_string(manifest.size())},
      {"/manifest.json/", 404, "", "0"},
      {"/unknown", 404, "", "0"},
      {"/download/cut", 200, std::string(300, 'x'), "1000"},
      {"/stream", 200, "until the close", ""},
      {"/moved", 302, "", "0"},
      {"/drop", 0, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const std::string response = get(server.port(), c.target);
    if (c.status == 0) {
      EXPECT_EQ(response, "");
      continue;
    }
    EXPECT_EQ(status_of(response), c.status);
    EXPECT_EQ(body_of(response), c.body);
    EXPECT_EQ(header_of(response, "Content-Length"), c.content_length);
    // Every response sent carries Connection: close, whatever its status.
    EXPECT_EQ(header_of(response, "Connection"), "close");
  }
  EXPECT_EQ(header_of(get(server.port(), "/moved"), "Location"), "/manifest.json");
  EXPECT_EQ(server.url("/manifest.json"),
            "http://127.0.0.1:" + std::to_string(server.port()) + "/manifest.json");

  // A later script for the same path replaces the earlier one.
  server.route("/manifest.json", {.status = 503, .body = "busy"});
  EXPECT_EQ(status_of(get(server.port(), "/manifest.json")), 503);
}

TEST(ScriptedHttpServer, RecordsEachRequestWithItsWholeBody) {
  ScriptedHttpServer server;
  server.route("/feedback", {.status = 204});
  const std::string json = R"({"message":"tree view is slow","rating":4})";

  // The body follows only after the interim reply, in a write of its own, so the server
  // must wait for it by Content-Length rather than take what came with the head.
  auto connection = platform::connect_loopback(server.port());
  ASSERT_TRUE(connection);
  auto& client = **connection;
  ASSERT_TRUE(
      client.write_all("POST /feedback?lang=de HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                       "Content-Type: application/json\r\nX-Client-Version:  1.2 \r\n"
                       "Expect: 100-continue\r\nContent-Length: " +
                       std::to_string(json.size()) + "\r\n\r\n"));
  char buf[64];
  const auto interim = client.read_some(buf, sizeof buf, 5'000);
  ASSERT_TRUE(interim);
  // The server must send the interim 100 Continue before any body is sent.
  EXPECT_EQ(std::string(buf, *interim), "HTTP/1.1 100 Continue\r\n\r\n");
  ASSERT_TRUE(client.write_all(json.substr(0, 10)));
  std::this_thread::sleep_for(50ms);
  // The body arrives in two writes 50 ms apart, and the recorded body must still be whole.
  ASSERT_TRUE(client.write_all(json.substr(10)));
  EXPECT_EQ(status_of(read_to_end(client)), 204);

  EXPECT_EQ(status_of(get(server.port(), "/nowhere")), 404);
  // Malformed requests get a 400 and are not recorded.
  EXPECT_EQ(status_of(http_exchange(server.port(), "nonsense\r\n\r\n")), 400);
  EXPECT_EQ(status_of(http_exchange(server.port(),
                                    "POST /feedback HTTP/1.1\r\nContent-Length: 4x\r\n\r\nbody")),
            400);

  const auto requests = server.requests();
  // Two records: the POST and the GET to /nowhere. An unmatched path is still recorded; the 400
  // requests are not.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/feedback?lang=de");
  EXPECT_EQ(requests[0].path, "/feedback");
  EXPECT_EQ(requests[0].body, json);
  EXPECT_EQ(requests[0].headers.at("content-type"), "application/json");
  // Header names are stored in lower case, and values lose their surrounding spaces: " 1.2 "
  // becomes "1.2".
  EXPECT_EQ(requests[0].headers.at("x-client-version"), "1.2");
  EXPECT_EQ(requests[0].headers.at("content-length"), std::to_string(json.size()));
  EXPECT_EQ(requests[1].method, "GET");
  EXPECT_EQ(requests[1].path, "/nowhere");
  EXPECT_EQ(requests[1].body, "");
  EXPECT_EQ(requests[1].headers, (std::map<std::string, std::string>{{"host", "127.0.0.1"}}));
}

TEST(ScriptedHttpServer, SendsLargeBodiesByteForByte) {
  ScriptedHttpServer server;
  std::string payload(8 * 1024 * 1024 + 13, '\0');
  for (std::size_t i = 0; i < payload.size(); ++i) {
    // Each byte follows a fixed pattern so shifted or repeated data shows up; for example, byte
    // 4096 is (536576 + 1) & 0xff, which is 1.
    payload[i] = static_cast<char>((i * 131 + i / 4096) & 0xff);
  }
  server.route("/download/full", {.body = payload});
  // The cut is at 5 MiB + 7 bytes, while the header still announces the full 8 MiB + 13.
  const std::size_t cut = 5 * 1024 * 1024 + 7;
  server.route("/download/cut", {.body = payload, .cut_after = cut});

  const std::string full = get(server.port(), "/download/full");
  EXPECT_EQ(header_of(full, "Content-Length"), std::to_string(payload.size()));
  // The bodies are compared inside EXPECT_TRUE, so a mismatch does not print megabytes of data.
  EXPECT_TRUE(body_of(full) == payload);

  const std::string truncated = get(server.port(), "/download/cut");
  EXPECT_EQ(header_of(truncated, "Content-Length"), std::to_string(payload.size()));
  const std::string got = body_of(truncated);
  EXPECT_EQ(got.size(), cut);
  EXPECT_TRUE(got == payload.substr(0, cut));
}

TEST(ScriptedHttpServer, DelaysItsReplyYetStopsPromptlyDuringTheDelay) {
  // Held in an optional so the server can be destroyed mid-test with reset(), and the time that
  // takes can be measured.
  std::optional<ScriptedHttpServer> server(std::in_place);
  server->route("/slow", {.body = "late", .delay = 300ms});
  server->route("/stuck", {.body = "never", .delay = 60s});

  const auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ(body_of(get(server->port(), "/slow")), "late");
  EXPECT_GE(std::chrono::steady_clock::now() - asked, 300ms);

  // One client waits for a reply an hour away, another connected and never sent a byte.
  auto waiting = std::async(std::launch::async, [port = server->port()] {
    return http_exchange(port, "GET /stuck HTTP/1.1\r\n\r\n", 30'000);
  });
  auto idle = platform::connect_loopback(server->port());
  ASSERT_TRUE(idle);
  // Polls for up to about five seconds until the /stuck request joins /slow in the records; the
  // idle connection sends nothing, so it adds no record.
  for (int i = 0; i < 500 && server->requests().size() < 2; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(server->requests().size(), 2u);

  const auto stopping = std::chrono::steady_clock::now();
  server.reset();
  // Destroying the server must take under 2 s, even with a 60 s delay pending and an idle
  // connection open.
  EXPECT_LT(std::chrono::steady_clock::now() - stopping, 2s);
  EXPECT_EQ(waiting.get(), "");
  char buf[16];
  const auto end = (*idle)->read_some(buf, sizeof buf, 2'000);
  ASSERT_TRUE(end) << end.error();
  // A read of 0 bytes is an orderly close from the server, not a timeout error.
  EXPECT_EQ(*end, 0u);
}

}  // namespace
}  // namespace vastmere
