// HTTP(S) requests to outside services: the update manifest and download, the feedback
// service. TLS certificates and host names are always verified.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/expected.h"

namespace vastmere::platform {

struct HttpRequest {
  std::string url;
  // A POST with this body and content type when set; a GET otherwise.
  std::optional<std::string> post_body;
  std::string content_type = "application/json";
  // The whole exchange, from connecting to the last byte; zero means no limit.
  std::chrono::milliseconds timeout{15'000};
  // Fails when no byte arrives for this long (long downloads have no total limit).
  std::chrono::milliseconds stall_timeout{30'000};
  // Redirects are followed only when asked for, and then only to https addresses.
  bool follow_redirects = false;
  // A longer body fails the request.
  std::uint64_t max_body_bytes = 1U << 20;
};

struct HttpResponse {
  int status = 0;
  std::string body;
};

// The request's answer with its body, whatever its status. A failure is a text: no
// connection, time-out, a body cut short or too long, an address refused.
Expected<HttpResponse> http_fetch(const HttpRequest& request);

// Streams the body of a 2xx answer to `on_chunk` (false stops the transfer, which then
// fails); `on_start` gets the announced length first, when there is one. Another status
// is a failure naming it.
struct HttpBodySink {
  std::function<void(std::optional<std::uint64_t> content_length)> on_start;
  std::function<bool(std::string_view chunk)> on_chunk;
};
Expected<bool> http_download(const HttpRequest& request, const HttpBodySink& sink);

// Why an address may not be asked (empty when it may): only https, and plain http to the
// loopback interface, where nothing travels over a network.
std::string http_address_refusal(std::string_view url);

}  // namespace vastmere::platform
