// Test client for the loopback servers: sends raw request text, reads the reply.
#pragma once

#include <string>

#include "platform/tcp.h"

namespace vastmere::testing {

// Everything the server sends until it closes (or `timeout_ms` passes without a byte).
inline std::string read_to_end(platform::TcpConnection& connection, int timeout_ms = 10'000) {
  std::string response;
  char buf[4096];
  for (;;) {
    auto got = connection.read_some(buf, sizeof buf, timeout_ms);
    if (!got || *got == 0) break;
    response.append(buf, *got);
  }
  return response;
}

// The whole response (the server closes after one request); empty on connection failure.
// A call that does heavy work before its first byte needs a longer quiet time.
inline std::string http_exchange(std::uint16_t port, const std::string& request,
                                 int timeout_ms = 10'000) {
  auto connection = platform::connect_loopback(port);
  if (!connection) return {};
  (*connection)->write_all(request);
  return read_to_end(**connection, timeout_ms);
}

inline int status_of(const std::string& response) {
  return response.size() > 12 ? std::stoi(response.substr(9, 3)) : 0;
}

inline std::string body_of(const std::string& response) {
  auto at = response.find("\r\n\r\n");
  return at == std::string::npos ? std::string() : response.substr(at + 4);
}

// The value of a response header, or empty; `name` as the server spells it.
inline std::string header_of(const std::string& response, const std::string& name) {
  const std::string head = response.substr(0, response.find("\r\n\r\n"));
  const auto at = head.find("\r\n" + name + ": ");
  if (at == std::string::npos) return {};
  const auto start = at + name.size() + 4;
  return head.substr(start, head.find("\r\n", start) - start);
}

}  // namespace vastmere::testing
