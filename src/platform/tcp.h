// TCP on the loopback interface, for the hosts' and the AI channel's local servers.
// A connection belongs to one thread at a time; close() on a listener may come from any
// thread and wakes a blocked accept().
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/expected.h"

namespace vastmere::platform {

class TcpConnection {
 public:
  explicit TcpConnection(int handle) : handle_(handle) {}
  ~TcpConnection();
  TcpConnection(const TcpConnection&) = delete;
  TcpConnection& operator=(const TcpConnection&) = delete;

  // Bytes read into buf; 0 at the end of the stream. Fails on errors and on timeout.
  Expected<std::size_t> read_some(char* buf, std::size_t size, int timeout_ms);
  bool write_all(std::string_view data);
  // Ends both directions; a thread blocked in read_some returns. Safe from any thread.
  void shutdown();

 private:
  int handle_;
};

class TcpListener {
 public:
  ~TcpListener();
  TcpListener(const TcpListener&) = delete;
  TcpListener& operator=(const TcpListener&) = delete;

  // Listens on 127.0.0.1; port 0 picks a free one.
  static Expected<std::unique_ptr<TcpListener>> listen_loopback(std::uint16_t port);
  std::uint16_t port() const { return port_; }
  // Blocks for the next connection; null once the listener is closed.
  std::unique_ptr<TcpConnection> accept();
  void close();

 private:
  TcpListener(int handle, std::uint16_t port) : handle_(handle), port_(port) {}
  int handle_;
  std::uint16_t port_;
};

// A client connection to 127.0.0.1:port (tests and local peers).
Expected<std::unique_ptr<TcpConnection>> connect_loopback(std::uint16_t port);

}  // namespace vastmere::platform
