// Just enough HTTP/1.1 for the browser bridge: one request per connection, a
// Content-Length body, no chunked encoding. Pure text handling; the host owns the sockets.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace vastmere::host {

struct HttpRequest {
  std::string method;
  std::string path;                                         // target without the query
  std::string query;                                        // text after "?", without it
  std::map<std::string, std::string, std::less<>> headers;  // names in lower case
  std::string body;

  // Empty when absent. A view into `headers`: valid as long as the request is.
  std::string_view header(std::string_view lower_name) const;
};

// Parses the request line and headers: the text before the blank line, lines ending in
// CRLF. Strict: exactly HTTP/1.0 or HTTP/1.1, token header names, no control characters,
// no repeated header (two Host headers could pass one check and mean another).
bool parse_request_head(std::string_view head, HttpRequest& request);

// Collects one request from bytes as they arrive. The head is complete, and judged by
// the caller, before any of the body is taken in, so a refused request never costs more
// than its head.
class HttpRequestReader {
 public:
  static constexpr std::size_t kMaxHead = 16 * 1024;

  enum class Status {
    kNeedMore,      // feed more bytes
    kHeadReady,     // request() has its head; answer it, or take_body()
    kComplete,      // the body is in as well
    kMalformed,     // answer 400
    kHeadTooLarge,  // answer 431
    kBodyTooLarge,  // answer 413
  };

  Status feed(std::string_view bytes);
  // After kHeadReady: starts collecting Content-Length bytes of body (bytes past it are
  // dropped: one request per connection), or refuses a declared length over max_body.
  Status take_body(std::size_t max_body);

  Status status() const { return status_; }
  // The declared body length, once the head is ready.
  std::size_t content_length() const { return content_length_; }
  HttpRequest& request() { return request_; }
  const HttpRequest& request() const { return request_; }

 private:
  Status end_of_head(std::size_t head_size, std::size_t body_start);

  Status status_ = Status::kNeedMore;
  bool in_body_ = false;
  std::string head_;  // bytes so far, until the head is ready
  std::size_t scanned_ = 0;
  std::size_t content_length_ = 0;
  HttpRequest request_;
};

// The value of a query parameter, percent-decoded.
std::optional<std::string> query_param(std::string_view query, std::string_view name);

std::string status_text(int status);
std::string response_head(int status, std::string_view content_type, std::size_t length,
                          std::string_view extra_headers = {});

}  // namespace vastmere::host
