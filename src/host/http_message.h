// Just enough HTTP/1.1 for the browser bridge: one request per connection, a
// Content-Length body, no chunked encoding.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/tcp.h"

namespace vastmere::host {

struct HttpRequest {
  std::string method;
  std::string path;                            // target without the query, not decoded
  std::string query;                           // text after "?", without it
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;

  // Empty when absent.
  std::string header(std::string_view lower_name) const;
};

enum class ReadResult { kOk, kClosed, kMalformed, kTooLarge };

// Parses the request line and headers (the text before the blank line).
bool parse_request_head(std::string_view head, HttpRequest& request);
// Reads one whole request, rejecting heads over 16 KiB and bodies over max_body.
ReadResult read_request(platform::TcpConnection& connection, HttpRequest& request,
                        std::size_t max_body);
// The value of a query parameter, percent-decoded.
std::optional<std::string> query_param(std::string_view query, std::string_view name);

std::string status_text(int status);
std::string response_head(int status, std::string_view content_type, std::size_t length,
                          std::string_view extra_headers = {});

}  // namespace vastmere::host
