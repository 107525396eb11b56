// TCP on the loopback interface, for the hosts' and the AI channel's local servers.
// A connection belongs to one thread at a time; close() on a listener and wake() on a
// poller may come from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "platform/expected.h"

namespace vastmere::platform {

// The outcome of one call that does not block.
enum class IoStatus { kDone, kWouldBlock, kEnded, kFailed };
struct IoResult {
  IoStatus status;
  std::size_t bytes = 0;  // moved by this call when kDone
};

class TcpConnection {
 public:
  explicit TcpConnection(int handle) : handle_(handle) {}
  ~TcpConnection();
  TcpConnection(const TcpConnection&) = delete;
  TcpConnection& operator=(const TcpConnection&) = delete;

  // Bytes read into buf; 0 at the end of the stream. Fails on errors and on timeout.
  Expected<std::size_t> read_some(char* buf, std::size_t size, int timeout_ms);
  bool write_all(std::string_view data);
  // Without blocking: what is there to read, what fits in the send buffer.
  IoResult read_now(char* buf, std::size_t size);
  IoResult write_now(std::string_view data);
  // Ends both directions; a thread blocked in read_some returns. Safe from any thread.
  void shutdown();
  // Sends the end of the stream after the last reply; the peer may still send.
  void shutdown_write();

 private:
  friend class TcpPoller;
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

  enum class AcceptStatus { kAccepted, kNoneWaiting, kOutOfDescriptors, kClosed };
  struct Accepted {
    AcceptStatus status;
    std::unique_ptr<TcpConnection> connection;  // set when kAccepted
  };
  // Takes a waiting connection without blocking.
  Accepted accept_now();
  void close();

 private:
  friend class TcpPoller;
  TcpListener(int handle, std::uint16_t port) : handle_(handle), port_(port) {}
  int handle_;
  std::uint16_t port_;
};

// Waits on many connections at once, so that a connection which is slow to send costs a
// descriptor and a buffer rather than a thread.
class TcpPoller {
 public:
  struct Watch {
    TcpConnection* connection;
    bool want_read = false;
    bool want_write = false;
    // Filled in by wait(); a connection the peer ended or reset reads as readable.
    bool readable = false;
    bool writable = false;
  };

  static Expected<std::unique_ptr<TcpPoller>> create();
  ~TcpPoller();
  TcpPoller(const TcpPoller&) = delete;
  TcpPoller& operator=(const TcpPoller&) = delete;

  // Blocks until the listener (when given) has a connection waiting or was closed, a
  // watched connection is ready, wake() was called, or timeout_ms passed (-1: no limit).
  // Returns whether the listener is ready.
  bool wait(TcpListener* listener, std::span<Watch> watches, int timeout_ms);
  // Ends the current or the next wait() early. Safe from any thread.
  void wake();

 private:
  explicit TcpPoller(int wake_handle) : wake_handle_(wake_handle) {}
  int wake_handle_;
};

// A client connection to 127.0.0.1:port (tests and local peers).
Expected<std::unique_ptr<TcpConnection>> connect_loopback(std::uint16_t port);

}  // namespace vastmere::platform
