// One request of the AI channel, as it arrives on a loopback connection: a head read
// leniently (an assistant's HTTP client is not held to the letter of HTTP) and a body of
// the declared length. Pure byte handling; the server owns the socket and decides what to
// answer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vastmere::aichannel {

// A head must end within this many bytes (431 otherwise).
inline constexpr std::size_t kMaxHead = 16384;
// The largest body the server takes in (413 otherwise).
inline constexpr std::uint64_t kMaxBody = 1048576;
// The server reads the connection in pieces of at most this size.
inline constexpr std::size_t kReadChunk = 2048;

struct ChannelHeader {
  std::string name;   // trimmed, ASCII letters in lower case
  std::string value;  // trimmed

  bool operator==(const ChannelHeader&) const = default;
};

struct ChannelRequest {
  std::string method;
  std::string target;                  // as sent: path and query
  std::string path;                    // the target up to the first "?"
  std::string query;                   // after the first "?", without it; empty when there is none
  std::vector<ChannelHeader> headers;  // in arrival order, repeats included

  // The value of the first header of that name, given in lower case.
  std::optional<std::string_view> header(std::string_view lower_name) const;
};

// Reads a head: the bytes before the blank line, as UTF-8 with ill-formed sequences
// replaced, in lines ending in CR LF. The request line's method runs to the first space,
// its target to the next one (the protocol version is not looked at). Header lines are
// split at their first ":"; a line without one is skipped. Nothing when the request line
// has no space, an empty method, or a target that does not begin with "/".
std::optional<ChannelRequest> parse_channel_head(std::string_view head);

// How a request names the channel in its Host header. Only the loopback names are taken,
// written exactly "127.0.0.1", "localhost" or "[::1]" with at most ":" and 1 to 5 digits
// after them, so that a page of another site that a DNS rebinding pointed at the
// loopback address cannot reach the channel. Two Host headers are a malformed request:
// readers that take the first and readers that take the last would disagree.
enum class HostVerdict { kLoopback, kOther, kRepeated };
HostVerdict judge_host(const ChannelRequest& request);

// Whether the request may come from where its Origin headers say: none at all (an
// assistant's command-line client sends none), or only loopback origins of the same
// exact forms after "http://". A browser names the page that sent it; a page of
// another site is refused.
bool origin_allowed(const ChannelRequest& request);

// The first Content-Length as a decimal number (parse_u64_decimal); 0 when there is none
// or it is not such a number. The caller compares it with kMaxBody.
std::uint64_t declared_body_length(const ChannelRequest& request);

// Collects one request from the bytes of a connection as they arrive: the head first, then,
// once the caller has judged the head and asks for it, the body.
//
// The outcome does not depend on how the bytes are cut: the head is complete when its blank
// line has arrived within the first kMaxHead + 1 bytes, and too large when that many have
// arrived without one, as if the bytes came one at a time. What does depend on the cut is how
// much is kept past the end: the rest of the read that ends the head starts the body, and the
// read that completes the body is kept whole, bytes past the declared length included. A
// piece fed at once that is larger than kReadChunk is taken as consecutive reads of
// kReadChunk bytes, so it ends the same way as those reads would.
class ChannelRequestReader {
 public:
  enum class Status {
    kNeedMore,      // feed more bytes
    kHeadComplete,  // request() has its head: answer it, or begin_body()
    kComplete,      // the body has its declared length (or more)
    kMalformed,     // answer 400
    kHeadTooLarge,  // answer 431
  };

  Status feed(std::string_view bytes);
  // After kHeadComplete: collects `length` bytes of body, starting with what came after
  // the head, and any bytes fed since.
  Status begin_body(std::uint64_t length);

  Status status() const { return status_; }
  // Valid once the head is complete.
  const ChannelRequest& request() const { return request_; }
  // The body so far: when the peer stops early, all there is.
  const std::string& body() const { return body_; }
  // Bytes held while the head is incomplete; never more than kMaxHead + kReadChunk.
  std::size_t buffered_head_size() const { return head_.size(); }

 private:
  void take_head_read(std::string_view read);
  void take_body_read(std::string_view read);

  Status status_ = Status::kNeedMore;
  std::string head_;  // the bytes so far, until the head is complete
  ChannelRequest request_;
  std::string body_;
  // Reads that came between the head and begin_body(), in order.
  std::vector<std::string> waiting_reads_;
  std::uint64_t body_length_ = 0;
  bool reading_body_ = false;
};

}  // namespace vastmere::aichannel
