/*
 * Tests the request side of the channel and its replies. ChannelRequestReader returns kNeedMore
 * from feed() until the head's blank line arrives, then kHeadComplete. The caller then reads
 * declared_body_length() from request() and calls begin_body() to collect the body up to
 * kComplete. A head over the limit (16384 bytes in these cases), or a malformed one, ends the
 * reader in a status that later calls keep returning. read_in_pieces replays that order with the
 * bytes cut at several sizes, to show the verdict does not depend on how reads fall. The other
 * tests check the lenient request line, the header list, the host and origin checks,
 * Content-Length parsing, and the exact reply bytes.
 */
#include "aichannel/channel_request.h"

#include <gtest/gtest.h>

#include <limits>

#include "aichannel/channel_reply.h"

namespace vastmere::aichannel {
namespace {

using Status = ChannelRequestReader::Status;

// The head start is 19 bytes: 16 for the request line with its CRLF, plus "X: ".
constexpr std::string_view kHeadStart = "GET / HTTP/1.1\r\nX: ";

// A head padded to exactly `size` bytes, its blank line included.
std::string head_of_size(std::size_t size) {
  // Pads to exactly size bytes: head_of_size(16384) is 19 + 16361 'a' + 4. Sizes below 23 would
  // wrap the unsigned subtraction.
  return std::string(kHeadStart) + std::string(size - kHeadStart.size() - 4, 'a') + "\r\n\r\n";
}

// `size` bytes of a head whose blank line has not come.
std::string unfinished_head(std::size_t size) {
  // Sizes below 19 would wrap the unsigned subtraction.
  return std::string(kHeadStart) + std::string(size - kHeadStart.size(), 'a');
}

// Feeds `bytes` in pieces of `piece` bytes (0: all at once), asking for the declared body as
// soon as the head is complete, as the server does.
ChannelRequestReader read_in_pieces(std::string_view bytes, std::size_t piece) {
  ChannelRequestReader reader;
  // With size + 1, the single substr below takes all the bytes in one feed.
  if (piece == 0) piece = bytes.size() + 1;
  for (std::size_t at = 0; at < bytes.size(); at += piece) {
    Status status = reader.feed(bytes.substr(at, piece));
    // However large a feed is, the buffered head never grows past kMaxHead + kReadChunk, so the
    // reader bounds its memory before it judges the size.
    EXPECT_LE(reader.buffered_head_size(), kMaxHead + kReadChunk);
    if (status == Status::kHeadComplete) {
      // The body is asked for in the same step the head completes, which is the order the server
      // uses.
      status = reader.begin_body(declared_body_length(reader.request()));
    }
    // Feeding stops at kComplete or an error, and the unsent bytes are dropped. This is why
    // one-byte reads of a 2-byte body end at "he".
    if (status != Status::kNeedMore) break;
  }
  return reader;
}

TEST(ChannelRequestReader, JudgesTheHeadSizeOnTheBytesReceivedHoweverTheyAreCut) {
  struct Case {
    const char* what;
    std::string bytes;
    Status status;
  };
  // A head ending at 16385 still completes because its last byte is examined before the limit is
  // applied. A head ending at 16386 does not.
  const Case cases[] = {
      {"too few bytes to hold a blank line", "\r\n\r", Status::kNeedMore},
      {"16384 bytes without a blank line", unfinished_head(16384), Status::kNeedMore},
      {"16385 bytes without a blank line", unfinished_head(16385), Status::kHeadTooLarge},
      {"a much longer head", unfinished_head(40'000), Status::kHeadTooLarge},
      {"blank line ending at byte 16384", head_of_size(16384), Status::kComplete},
      // The byte that passes the limit is looked at before the size is judged.
      {"blank line ending at byte 16385", head_of_size(16385), Status::kComplete},
      {"blank line ending at byte 16386", head_of_size(16386), Status::kHeadTooLarge},
      // In reads of 2048 bytes this one arrives in the read that passes 16384 bytes.
      {"blank line ending at byte 17000", head_of_size(17'000), Status::kHeadTooLarge},
  };
  for (const Case& c : cases) {
    // Piece 0 means one feed. Pieces of 2048 match kReadChunk, and 4096 spans two chunks.
    for (std::size_t piece : {0, 1, 5, 1000, 2048, 4096}) {
      EXPECT_EQ(read_in_pieces(c.bytes, piece).status(), c.status)
          << c.what << ", pieces of " << piece;
    }
  }
}

TEST(ChannelRequestReader, FindsABlankLineThatStraddlesReads) {
  const std::string bytes = "GET /x HTTP/1.1\r\nHost: h\r\n\r\nhello";
  ChannelRequestReader whole;
  EXPECT_EQ(whole.feed(bytes), Status::kHeadComplete);
  // The cut stays before the 5-byte body, so the last feed always brings the head's end together
  // with "hello".
  for (std::size_t cut = 1; cut < bytes.size() - 5; ++cut) {
    ChannelRequestReader reader;
    std::size_t at = 0;
    // Small reads up to the cut, then the rest at once.
    for (; at < cut; at += 3)
      EXPECT_EQ(reader.feed(bytes.substr(at, std::min<std::size_t>(3, cut - at))),
                Status::kNeedMore);
    // The body bytes that came with the head are kept even though begin_body() was never called.
    EXPECT_EQ(reader.feed(bytes.substr(cut)), Status::kHeadComplete) << cut;
    EXPECT_EQ(reader.request().target, whole.request().target) << cut;
    EXPECT_EQ(reader.request().headers, whole.request().headers) << cut;
    EXPECT_EQ(reader.body(), "hello") << cut;
  }
}

TEST(ChannelRequestReader, CollectsTheDeclaredBody) {
  struct Case {
    const char* what;
    std::string bytes;
    std::size_t piece;
    Status status;
    std::string body;
  };
  const std::string post = "POST /x HTTP/1.1\r\nContent-Length: ";
  // Everything one read delivers is kept, so a single read of "hello" with a length of 2 keeps all
  // five bytes. A Content-Length that is not a number counts as 0, so the request completes at
  // once. A peer that stops early leaves the reader at kNeedMore.
  const Case cases[] = {
      {"no body", "GET / HTTP/1.1\r\n\r\n", 0, Status::kComplete, ""},
      {"body in the read of the head", post + "5\r\n\r\nhello", 0, Status::kComplete, "hello"},
      {"body byte by byte", post + "5\r\n\r\nhello", 1, Status::kComplete, "hello"},
      // The server reads what comes; the body's reader judges what it was given.
      {"bytes past the length in the same read", post + "2\r\n\r\nhello", 0, Status::kComplete,
       "hello"},
      {"bytes past the length in later reads", post + "2\r\n\r\nhello", 1, Status::kComplete, "he"},
      {"bytes after a request without a body", "GET / HTTP/1.1\r\n\r\nextra", 0, Status::kComplete,
       "extra"},
      {"head at its largest, body in the same read", head_of_size(16385) + "extra", 0,
       Status::kComplete, "extra"},
      {"peer stopped early", post + "10\r\n\r\nhel", 0, Status::kNeedMore, "hel"},
      {"peer stopped early, byte by byte", post + "10\r\n\r\nhel", 1, Status::kNeedMore, "hel"},
      {"length not a number", post + "five\r\n\r\nhello", 0, Status::kComplete, "hello"},
  };
  for (const Case& c : cases) {
    const ChannelRequestReader reader = read_in_pieces(c.bytes, c.piece);
    EXPECT_EQ(reader.status(), c.status) << c.what;
    EXPECT_EQ(reader.body(), c.body) << c.what;
  }
}

TEST(ChannelRequestReader, WaitsForTheCallerBetweenHeadAndBody) {
  ChannelRequestReader reader;
  // "ab" arrive with the head, ahead of the 6 declared bytes.
  EXPECT_EQ(reader.feed("POST /scan HTTP/1.1\r\nContent-Length: 6\r\n\r\nab"),
            Status::kHeadComplete);
  EXPECT_EQ(reader.request().path, "/scan");
  EXPECT_EQ(reader.body(), "ab");
  // What comes while the head is judged is kept for the body.
  EXPECT_EQ(reader.feed("cd"), Status::kHeadComplete);
  EXPECT_EQ(reader.feed("efgh"), Status::kHeadComplete);
  // 8 bytes are buffered against a length of 6, and they all stay in the body.
  EXPECT_EQ(reader.begin_body(6), Status::kComplete);
  EXPECT_EQ(reader.body(), "abcdefgh");
  // Once complete, further feeds change nothing and return kComplete.
  EXPECT_EQ(reader.feed("more"), Status::kComplete);
  EXPECT_EQ(reader.body(), "abcdefgh");
}

TEST(ChannelRequestReader, TakesALargeFeedAsReadsOfOneChunk) {
  // The head is 42 bytes: 18 for the request line, 22 for the Content-Length line, and 2 for the
  // blank line.
  const std::string bytes =
      "POST /x HTTP/1.1\r\nContent-Length: 3000\r\n\r\n" + std::string(10'000, 'b');
  const ChannelRequestReader at_once = read_in_pieces(bytes, 0);
  const ChannelRequestReader chunked = read_in_pieces(bytes, kReadChunk);
  EXPECT_EQ(at_once.status(), Status::kComplete);
  EXPECT_EQ(at_once.body(), chunked.body());
  // The read that completes the body ends at 2 * 2048 bytes of the connection.
  EXPECT_EQ(at_once.body().size(), 2 * kReadChunk - (bytes.size() - 10'000));

  // The same when the rest of the large feed waits for begin_body().
  ChannelRequestReader reader;
  ASSERT_EQ(reader.feed(bytes), Status::kHeadComplete);
  EXPECT_EQ(reader.begin_body(3000), Status::kComplete);
  // Even with the whole feed buffered before begin_body(), the body stops at the same chunk
  // boundary.
  EXPECT_EQ(reader.body(), chunked.body());
}

TEST(ChannelRequestReader, EndsAtAMalformedOrOversizedHead) {
  // These are a blank line before the request line, a target that does not start with '/', and an
  // unfinished head of 20000 bytes.
  for (const std::string& bytes :
       {std::string("\r\n\r\nGET / HTTP/1.1\r\n\r\n"), std::string("GET x HTTP/1.1\r\n\r\n"),
        unfinished_head(20'000)}) {
    ChannelRequestReader reader;
    const Status status = reader.feed(bytes);
    EXPECT_NE(status, Status::kNeedMore);
    EXPECT_NE(status, Status::kHeadComplete);
    // The final status frees the buffered head.
    EXPECT_EQ(reader.buffered_head_size(), 0u);
    // The ending status is sticky: later feeds and begin_body() return it unchanged.
    EXPECT_EQ(reader.feed("GET / HTTP/1.1\r\n\r\n"), status);
    EXPECT_EQ(reader.begin_body(0), status);
  }
}

TEST(ChannelHead, ReadsTheRequestLineLeniently) {
  struct Case {
    std::string line;
    std::string method, target, path, query;
  };
  // The path is the target up to its first '?' and the query is everything after it, including
  // further '?'. The version word is not checked, and a trailing space is allowed.
  const Case cases[] = {
      {"GET /scan/status HTTP/1.1", "GET", "/scan/status", "/scan/status", ""},
      {"GET /tree?path=%2Fhome&depth=2 HTTP/1.1", "GET", "/tree?path=%2Fhome&depth=2", "/tree",
       "path=%2Fhome&depth=2"},
      {"GET /a?b?c HTTP/1.1", "GET", "/a?b?c", "/a", "b?c"},
      {"GET /a? HTTP/1.1", "GET", "/a?", "/a", ""},
      {"GET /x", "GET", "/x", "/x", ""},
      {"post / FTP/9 and more", "post", "/", "/", ""},
      {"GET /x HTTP/1.1 ", "GET", "/x", "/x", ""},
  };
  for (const Case& c : cases) {
    const auto request = parse_channel_head(c.line + "\r\nHost: h");
    ASSERT_TRUE(request) << c.line;
    EXPECT_EQ(request->method, c.method) << c.line;
    EXPECT_EQ(request->target, c.target) << c.line;
    EXPECT_EQ(request->path, c.path) << c.line;
    EXPECT_EQ(request->query, c.query) << c.line;
  }
  // The method runs to the first space and the target to the next: two spaces leave it empty.
  for (const char* line : {"", "GET", " /x HTTP/1.1", "GET x HTTP/1.1", "GET  /x HTTP/1.1", "GET ",
                           "GET\t/x HTTP/1.1", "GET *"}) {
    // Each bad line is refused both with a header line after it and on its own.
    EXPECT_FALSE(parse_channel_head(std::string(line) + "\r\nHost: h")) << line;
    EXPECT_FALSE(parse_channel_head(line)) << line;
  }
}

TEST(ChannelHead, KeepsHeadersInArrivalOrderAndAnswersWithTheFirst) {
  const auto request = parse_channel_head(
      "GET / HTTP/1.1\r\n"
      "Host: 127.0.0.1:8765\r\n"
      "  X-Vastmere-TOKEN  :   abc def  \r\n"
      "no colon here\r\n"
      "host: evil.example\r\n"
      "X-Empty:\r\n"
      ": nameless\r\n"
      "X-Colons: a:b:c");
  ASSERT_TRUE(request);
  // Names are lowercased and trimmed, and values are trimmed. The line without a colon is dropped,
  // the empty name is kept, and only the first colon splits name from value.
  const std::vector<ChannelHeader> expected = {
      {"host", "127.0.0.1:8765"}, {"x-vastmere-token", "abc def"},
      {"host", "evil.example"},   {"x-empty", ""},
      {"", "nameless"},           {"x-colons", "a:b:c"},
  };
  EXPECT_EQ(request->headers, expected);
  // header() answers with the first match, so the later evil.example Host is never returned.
  EXPECT_EQ(request->header("host"), "127.0.0.1:8765");
  EXPECT_EQ(request->header("x-empty"), "");
  EXPECT_EQ(request->header("origin"), std::nullopt);
}

// The access checks read the headers as parse_channel_head leaves them: names in any case,
// values trimmed, each header line counted.
TEST(ChannelHead, JudgesHostAndOriginOnTheWholeValueOfEveryHeader) {
  struct Case {
    std::string headers;
    HostVerdict host;
    bool origin;
  };
  // [::1]:99999 counts as loopback, while a tab, "+80", an empty port, an unbracketed ::1, or a
  // stray ']' give kOther. A second Host in any case gives kRepeated. A trailing slash, an
  // uppercase scheme, or a second Origin of null refuses the origin. X-Origin is not read.
  const Case cases[] = {
      {"HOST:   localhost:1  ", HostVerdict::kLoopback, true},
      {"Host: [::1]:99999\r\norigin: http://[::1]", HostVerdict::kLoopback, true},
      {"Host: 127.0.0.1\tx", HostVerdict::kOther, true},
      {"Host: 127.0.0.1:+80", HostVerdict::kOther, true},
      {"Host: [::1]:", HostVerdict::kOther, true},
      {"Host: ::1", HostVerdict::kOther, true},
      {"Host: [::1]]", HostVerdict::kOther, true},
      {"Host: localhost\r\nHOST: localhost", HostVerdict::kRepeated, true},
      {"Host: localhost\r\nOrigin: http://localhost:8284/", HostVerdict::kLoopback, false},
      {"Host: localhost\r\nOrigin: HTTP://localhost", HostVerdict::kLoopback, false},
      {"Host: localhost\r\nOrigin: http://localhost\r\nORIGIN: null", HostVerdict::kLoopback,
       false},
      {"Host: localhost\r\nX-Origin: http://evil.com", HostVerdict::kLoopback, true},
  };
  for (const Case& c : cases) {
    const auto request = parse_channel_head("GET / HTTP/1.1\r\n" + c.headers);
    ASSERT_TRUE(request) << c.headers;
    EXPECT_EQ(judge_host(*request), c.host) << c.headers;
    EXPECT_EQ(origin_allowed(*request), c.origin) << c.headers;
  }
}

TEST(ChannelHead, ReplacesIllFormedUtf8) {
  // Bad bytes in the target, in a header value and in a header name are each replaced.
  const auto request =
      parse_channel_head("GET /\xFF\xE4\xB8\xAD HTTP/1.1\r\nX-Name: \xE4\xB8\r\nX-\x80: v");
  ASSERT_TRUE(request);
  EXPECT_EQ(request->target, "/\xEF\xBF\xBD中");
  EXPECT_EQ(request->header("x-name"), "\xEF\xBF\xBD");
  // The name "X-\x80" becomes "x-" followed by U+FFFD, and lookups must use that form.
  EXPECT_EQ(request->header("x-\xEF\xBF\xBD"), "v");
}

TEST(ChannelHead, DeclaresTheBodyLengthOfTheFirstContentLength) {
  struct Case {
    std::string headers;
    std::uint64_t length;
  };
  // Only the first Content-Length is read, and it takes the plain-decimal rules: a malformed first
  // value gives 0 even when a later one is valid. Values above kMaxBody (1048576) come back
  // unclamped for the caller to refuse.
  const Case cases[] = {
      {"", 0},
      {"Content-Length: 1048576", kMaxBody},
      {"Content-Length: 1048577", kMaxBody + 1},
      {"Content-Length: +7", 7},
      {"  content-LENGTH  :  42  ", 42},
      {"Content-Length: 18446744073709551615", std::numeric_limits<std::uint64_t>::max()},
      {"Content-Length: 18446744073709551616", 0},
      {"Content-Length: -5", 0},
      {"Content-Length: 12a", 0},
      {"Content-Length: ", 0},
      {"Content-Length: 0x10", 0},
      {"Content-Length: 1 2", 0},
      {"Content-Length: ++1", 0},
      {"Content-Length: 3\r\nContent-Length: 9", 3},
      {"Content-Length: 12a\r\nContent-Length: 5", 0},
  };
  for (const Case& c : cases) {
    const auto request = parse_channel_head("POST /x HTTP/1.1\r\n" + c.headers);
    ASSERT_TRUE(request) << c.headers;
    EXPECT_EQ(declared_body_length(*request), c.length) << c.headers;
  }
}

TEST(ChannelReply, WritesTheExactBytes) {
  // The body is 41 bytes because "李" takes 3 bytes in UTF-8. Keys keep the order in which they
  // were given.
  EXPECT_EQ(json_reply(200, Json{{"state", "idle"}, {"root", "/home/李"}, {"n", 3}}),
            "HTTP/1.1 200 OK\r\n"
            "Content-Type: application/json; charset=utf-8\r\n"
            "Content-Length: 41\r\n"
            "Cache-Control: no-store\r\n"
            "Connection: close\r\n"
            "\r\n"
            R"({"state":"idle","root":"/home/李","n":3})");
  // error_reply takes ready JSON text as its body and frames it the same way as json_reply.
  EXPECT_EQ(error_reply(431, R"({"error":"header too large"})"),
            "HTTP/1.1 431 Request Header Fields Too Large\r\n"
            "Content-Type: application/json; charset=utf-8\r\n"
            "Content-Length: 28\r\n"
            "Cache-Control: no-store\r\n"
            "Connection: close\r\n"
            "\r\n"
            R"({"error":"header too large"})");
  // The single 3-byte character makes Content-Length 3.
  EXPECT_EQ(format_reply(503, kTextContentType, "满"),
            "HTTP/1.1 503 Service Unavailable\r\n"
            "Content-Type: text/plain; charset=utf-8\r\n"
            "Content-Length: 3\r\n"
            "Cache-Control: no-store\r\n"
            "Connection: close\r\n"
            "\r\n"
            "满");
}

TEST(ChannelReply, NamesEveryStatusTheChannelAnswersWith) {
  const std::pair<int, std::string_view> reasons[] = {
      {200, "OK"},
      {202, "Accepted"},
      {400, "Bad Request"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {409, "Conflict"},
      {413, "Payload Too Large"},
      {431, "Request Header Fields Too Large"},
      {503, "Service Unavailable"},
  };
  for (const auto& [status, reason] : reasons) {
    const std::string line =
        "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\n";
    // Only the status line is compared, and an empty body is enough to produce it.
    EXPECT_TRUE(format_reply(status, kTextContentType, "").starts_with(line)) << line;
  }
}

}  // namespace
}  // namespace vastmere::aichannel
