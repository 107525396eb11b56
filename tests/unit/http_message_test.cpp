/*
 * Tests how the host reads HTTP requests: parse_request_head for the request line and headers, and
 * HttpRequestReader for assembling a request from bytes that arrive in any split. It also covers
 * query_param decoding, parse_bridge_call for the JSON body of a bridge request, and the browser
 * handoff value carrying a port and a secret. The reader is driven as the host drives it: feed
 * until the head is ready, then take_body with a size limit, then keep feeding while it needs
 * more.
 */
#include "host/http_message.h"

#include <gtest/gtest.h>

#include "host/bridge_call.h"
#include "host/browser_handoff.h"

namespace vastmere::host {
namespace {

using Status = HttpRequestReader::Status;

TEST(HttpMessage, ParsesRequestHeads) {
  HttpRequest request;
  ASSERT_TRUE(parse_request_head(
      "POST /bridge/invoke?a=1 HTTP/1.1\r\nHost: 127.0.0.1:9\r\nX-Vastmere-Bridge:  abc \r\n",
      request));
  // The path and query split at '?'. A lower-case lookup finds a header sent with capitals, values
  // lose their surrounding spaces, and a header never sent reads as empty.
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.path, "/bridge/invoke");
  EXPECT_EQ(request.query, "a=1");
  EXPECT_EQ(request.header("host"), "127.0.0.1:9");
  EXPECT_EQ(request.header("x-vastmere-bridge"), "abc");
  EXPECT_EQ(request.header("origin"), "");
  // The head may end without a final CRLF, and HTTP/1.0 is accepted. Non-ASCII bytes in a value
  // pass through unchanged, and an empty value is allowed.
  ASSERT_TRUE(parse_request_head("GET / HTTP/1.0\r\nX-Empty:\r\nX-Utf8: 扫描", request));
  EXPECT_EQ(request.header("x-empty"), "");
  EXPECT_EQ(request.header("x-utf8"), "扫描");
}

TEST(HttpMessage, RefusesMalformedHeads) {
  // Each head breaks one rule: missing parts, a path not starting with '/', a version other than
  // upper-case HTTP/1.0 or 1.1, doubled spaces, or a method holding a non-token character.
  // Header-level breaks include lines without a name or colon, a space before the colon, folded
  // lines, a bare CR or LF, text after the blank line, and a Host header repeated in any case.
  for (const char* head : {
           "GET",
           "GET /",
           "GET x HTTP/1.1",
           "GET / FTP/1.0",
           "GET / HTTP/1.1x",
           "GET / HTTP/1.10",
           "GET / HTTP/2.0",
           "GET / http/1.1",
           "GET /a b HTTP/1.1",
           "GET  / HTTP/1.1",
           "G(T / HTTP/1.1",
           "GET / HTTP/1.1\r\nNoColon",
           "GET / HTTP/1.1\r\n: empty-name",
           "GET / HTTP/1.1\r\nHost : 127.0.0.1:1",
           "GET / HTTP/1.1\r\nX-A: 1\r\n folded",
           "GET / HTTP/1.1\r\nX-A: bare\rreturn",
           "GET / HTTP/1.1\r\nX-A: bare\nfeed",
           "GET / HTTP/1.1\r\n\r\nX-A: after the end",
           // Two Host headers could pass one check and mean another.
           "GET / HTTP/1.1\r\nHost: 127.0.0.1:1\r\nhost: evil.example:1",
       }) {
    HttpRequest request;
    EXPECT_FALSE(parse_request_head(head, request)) << head;
  }
  // NUL, other control bytes and DEL inside a header value are refused. The int cast prints the
  // byte as a number in the failure message.
  for (char control : {'\0', '\x01', '\x7f'}) {
    HttpRequest request;
    EXPECT_FALSE(
        parse_request_head("GET / HTTP/1.1\r\nX-A: a" + std::string(1, control) + "b", request))
        << int(control);
  }
}

// Feeds `bytes` in pieces of `piece` bytes (0: all at once), taking the body as soon as
// the head is ready, as the host does.
HttpRequestReader read_in_pieces(std::string_view bytes, std::size_t piece) {
  HttpRequestReader reader;
  // A piece longer than the input makes the loop run once with everything.
  if (piece == 0) piece = bytes.size() + 1;
  for (std::size_t at = 0; at < bytes.size(); at += piece) {
    Status status = reader.feed(bytes.substr(at, piece));
    // Taking the body as soon as the head is ready, with a 1024-byte limit, is what lets the
    // body-too-large cases trigger. Any status other than kNeedMore stops the feeding, so nothing
    // is offered after completion or an error.
    if (status == Status::kHeadReady) status = reader.take_body(1024);
    if (status != Status::kNeedMore) break;
  }
  return reader;
}

TEST(HttpRequestReader, GivesTheSameResultHoweverTheBytesArrive) {
  struct Case {
    const char* what;
    std::string bytes;
    Status status;
    std::string body;
  };
  const Case cases[] = {
      {"request without a body", "GET / HTTP/1.1\r\nHost: h\r\n\r\n", Status::kComplete, ""},
      {"body", "POST /x HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello", Status::kComplete, "hello"},
      {"bytes past the body are dropped", "POST /x HTTP/1.1\r\nContent-Length: 2\r\n\r\nhello",
       Status::kComplete, "he"},
      {"body still coming", "POST /x HTTP/1.1\r\nContent-Length: 9\r\n\r\nhello", Status::kNeedMore,
       "hello"},
      {"head still coming", "GET / HTTP/1.1\r\nHost: h\r\n", Status::kNeedMore, ""},
      {"bare line feeds", "GET / HTTP/1.1\nHost: h\n\n", Status::kMalformed, ""},
      {"bare line feed ends the head", "GET / HTTP/1.1\r\nHost: h\r\n\n", Status::kMalformed, ""},
      {"bare line feed inside", "GET / HTTP/1.1\r\nA: b\nC: d\r\n\r\n", Status::kMalformed, ""},
      {"blank head", "\r\n\r\n", Status::kMalformed, ""},
      {"length not a number", "POST / HTTP/1.1\r\nContent-Length: five\r\n\r\n", Status::kMalformed,
       ""},
      {"negative length", "POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", Status::kMalformed, ""},
      {"two lengths", "POST / HTTP/1.1\r\nContent-Length: 1, 1\r\n\r\nx", Status::kMalformed, ""},
      {"empty length", "POST / HTTP/1.1\r\nContent-Length:\r\n\r\n", Status::kMalformed, ""},
      {"length past 64 bits", "POST / HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n",
       Status::kMalformed, ""},
      {"chunked", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
       Status::kMalformed, ""},
      {"head over 16 KiB", "GET / HTTP/1.1\r\nX: " + std::string(17'000, 'a') + "\r\n\r\n",
       Status::kHeadTooLarge, ""},
      {"endless head", "GET / HTTP/1.1\r\nX: " + std::string(17'000, 'a'), Status::kHeadTooLarge,
       ""},
      {"body over the limit", "POST / HTTP/1.1\r\nContent-Length: 1025\r\n\r\nx",
       Status::kBodyTooLarge, ""},
      {"declared length near 2^64",
       "POST / HTTP/1.1\r\nContent-Length: 18446744073709551615\r\n\r\n", Status::kBodyTooLarge,
       ""},
  };
  // Every case runs whole and in pieces of 1, 2, 3 and 7 bytes, so splitting inside a CRLF, a
  // header or the body must not change the result. Content-Length 2 with hello completes with he.
  // A head past 16 KiB is refused whether or not its end arrives, since 17,000 bytes of value
  // exceed 16,384. The largest 64-bit length parses, so it is too large rather than malformed.
  for (const Case& c : cases) {
    for (std::size_t piece : {0, 1, 2, 3, 7}) {
      HttpRequestReader reader = read_in_pieces(c.bytes, piece);
      EXPECT_EQ(reader.status(), c.status) << c.what << ", pieces of " << piece;
      EXPECT_EQ(reader.request().body, c.body) << c.what << ", pieces of " << piece;
    }
  }
}

TEST(HttpRequestReader, StopsAtTheHeadUntilTheBodyIsWanted) {
  HttpRequestReader reader;
  const std::string head = "POST /bridge/invoke HTTP/1.1\r\nContent-Length: 60000000\r\n\r\n";
  // feed stops at kHeadReady even though body bytes came with the head. content_length reports the
  // declared 60,000,000 so the caller can decide before any body is kept.
  EXPECT_EQ(reader.feed(head + "{\"cmd\""), Status::kHeadReady);
  EXPECT_EQ(reader.content_length(), 60'000'000u);
  EXPECT_EQ(reader.request().path, "/bridge/invoke");
  EXPECT_EQ(reader.request().body, "");
  // Whatever else arrives is not kept while the caller decides.
  EXPECT_EQ(reader.feed(std::string(1 << 20, 'x')), Status::kHeadReady);
  // With a limit above the declared length, take_body keeps the bytes that arrived with the head
  // and waits for more; the megabyte fed in between is not in the body.
  EXPECT_EQ(reader.take_body(100'000'000), Status::kNeedMore);
  EXPECT_EQ(reader.request().body, "{\"cmd\"");
}

TEST(HttpMessage, DecodesQueryParameters) {
  // Only an exact name matches, so kk is not k. A present but empty value gives an empty string
  // and an absent one gives nullopt. Valid percent escapes decode, while malformed ones stay as
  // written.
  EXPECT_EQ(query_param("k=ab%2Fc&x=1", "k"), "ab/c");
  EXPECT_EQ(query_param("x=1&k=", "k"), "");
  EXPECT_EQ(query_param("x=1&kk=2", "k"), std::nullopt);
  EXPECT_EQ(query_param("k=%zz%4", "k"), "%zz%4");
  EXPECT_EQ(query_param("", "k"), std::nullopt);
}

TEST(BridgeCall, TakesTheCommandAndItsArguments) {
  auto call = parse_bridge_call(R"({"cmd":"scan_start","args":{"roots":["/"],"full":true}})");
  ASSERT_TRUE(call) << call.error();
  EXPECT_EQ(call->cmd, "scan_start");
  EXPECT_EQ(call->args, (Json{{"roots", {"/"}}, {"full", true}}));
  // A missing or null args member becomes an empty object, so both shapes give handlers an object.
  for (const char* body : {R"({"cmd":"scan_stop"})", R"({"cmd":"scan_stop","args":null})"}) {
    auto bare = parse_bridge_call(body);
    ASSERT_TRUE(bare) << body;
    EXPECT_EQ(bare->args, Json::object()) << body;
  }
}

TEST(BridgeCall, RefusesOtherShapesWithAClearText) {
  const std::string deep =
      R"({"cmd":"x","args":{"a":)" + std::string(60'000, '[') + std::string(60'000, ']') + "}}";
  for (const std::string& body :
       {std::string(""), std::string("{"), std::string("[]"), std::string(R"({"args":{}})"),
        std::string(R"({"cmd":5})"), std::string(R"({"cmd":"x","args":[1]})"),
        std::string(R"({"cmd":"x","args":"a"})"), std::string(R"({"cmd":"x"} trailing)"), deep}) {
    auto call = parse_bridge_call(body);
    ASSERT_FALSE(call) << body.substr(0, 40);
    // Every failure text starts with the same prefix. Refused bodies include non-objects, a
    // missing or non-string cmd, args that are not an object, trailing text, and 60,000 nested
    // arrays, whose error names the 512-level limit.
    EXPECT_EQ(call.error().rfind("malformed bridge request: ", 0), 0u) << call.error();
  }
  EXPECT_NE(parse_bridge_call(deep).error().find("512"), std::string::npos);
}

TEST(BrowserHandoff, CarriesAPortAndASecretAndNothingElse) {
  const std::string secret(32, 'a');
  const std::string assignment = browser_handoff_assignment({8123, secret});
  EXPECT_EQ(assignment, "VASTMERE_BROWSER_HANDOFF=8123:" + secret);
  // The assignment is NAME=port:secret, and only the part after '=' is parsed back.
  auto back = parse_browser_handoff(assignment.substr(assignment.find('=') + 1));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->port, 8123);
  EXPECT_EQ(back->secret, secret);

  // Refused values: no separator, no port, port 0 or above 65535, a sign or junk in the port, and
  // a secret that is not exactly 32 characters. A secret with a character such as A or g is also
  // refused.
  for (const std::string& value : {
           std::string(""),
           "8123" + secret,
           ":" + secret,
           "0:" + secret,
           "65536:" + secret,
           "-1:" + secret,
           "80x:" + secret,
           "8123:" + secret.substr(1),
           "8123:" + std::string(32, 'A'),
           "8123:" + std::string(31, 'a') + "g",
           "8123:" + std::string(200, 'a'),
       }) {
    EXPECT_FALSE(parse_browser_handoff(value)) << value;
  }
}

}  // namespace
}  // namespace vastmere::host
