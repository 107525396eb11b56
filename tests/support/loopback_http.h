// Test client for the loopback servers: sends raw request text, reads the reply.
#pragma once

#include <string>

#include "platform/tcp.h"

namespace vastmere::testing {

// The whole response (the server closes after one request); empty on connection failure.
inline std::string http_exchange(std::uint16_t port, const std::string& request) {
  auto connection = platform::connect_loopback(port);
  if (!connection) return {};
  (*connection)->write_all(request);
  std::string response;
  char buf[4096];
  for (;;) {
    auto got = (*connection)->read_some(buf, sizeof buf, 10'000);
    if (!got || *got == 0) break;
    response.append(buf, *got);
  }
  return response;
}

inline int status_of(const std::string& response) {
  return response.size() > 12 ? std::stoi(response.substr(9, 3)) : 0;
}

inline std::string body_of(const std::string& response) {
  auto at = response.find("\r\n\r\n");
  return at == std::string::npos ? std::string() : response.substr(at + 4);
}

}  // namespace vastmere::testing
