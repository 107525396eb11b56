// Loopback TCP over Winsock. Every socket is non-blocking and not inherited by child
// processes; the blocking calls wait with WSAPoll in short slices, so that a shutdown or a
// close from another thread (which Windows does not signal to a waiting poll) ends them
// promptly. A poller is woken by a datagram that its own loopback UDP socket sends itself.
#include "platform/win32/windows_api.h"
// After windows.h, which leaves the old winsock.h out:
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/tcp.h"
#include "platform/win32/wide_text.h"

namespace vastmere::platform {
namespace {

// How long a blocking call waits before it looks again whether it was ended.
constexpr int kSliceMs = 100;

std::once_flag winsock_once;
bool winsock_started = false;

bool start_winsock() {
  std::call_once(winsock_once, [] {
    WSADATA data{};
    winsock_started = ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  });
  return winsock_started;
}

// The interface keeps a socket in an int; Windows hands out small handle values.
SOCKET to_socket(int handle) { return static_cast<SOCKET>(static_cast<std::intptr_t>(handle)); }

std::string system_error(const char* what) {
  return std::string(what) + ": " + error_text(static_cast<DWORD>(::WSAGetLastError()));
}

// Listeners closed and connections shut down, by handle: the calls that wait look here.
class EndedSockets {
 public:
  void add(int handle) {
    std::lock_guard lock(mutex_);
    ended_.insert(handle);
  }
  void forget(int handle) {
    std::lock_guard lock(mutex_);
    ended_.erase(handle);
  }
  bool contains(int handle) {
    std::lock_guard lock(mutex_);
    return ended_.contains(handle);
  }

 private:
  std::mutex mutex_;
  std::unordered_set<int> ended_;
};

EndedSockets closed_listeners;
EndedSockets shut_connections;

// A new socket of ours: not inherited, non-blocking; -1 when it cannot be made.
int new_socket(int type, int protocol) {
  if (!start_winsock()) return -1;
  SOCKET s = ::WSASocketW(AF_INET, type, protocol, nullptr, 0,
                          WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) {
    // Systems before Windows 7 SP1 know no such flag.
    s = ::WSASocketW(AF_INET, type, protocol, nullptr, 0, WSA_FLAG_OVERLAPPED);
    if (s == INVALID_SOCKET) return -1;
    ::SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
  }
  if (s > static_cast<SOCKET>(INT_MAX)) {
    ::closesocket(s);
    ::WSASetLastError(WSAEMFILE);
    return -1;
  }
  return static_cast<int>(s);
}

bool set_non_blocking(SOCKET s) {
  u_long on = 1;
  return ::ioctlsocket(s, FIONBIO, &on) == 0;
}

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return addr;
}

// Waits for `events` on one socket for at most one slice; >0 ready, 0 not yet, <0 failed.
int poll_one(SOCKET s, short events, int timeout_ms) {
  WSAPOLLFD fd{};
  fd.fd = s;
  fd.events = events;
  return ::WSAPoll(&fd, 1, timeout_ms);
}

using Clock = std::chrono::steady_clock;

// The next slice to wait, or -1 once `deadline` (none when timeout_ms < 0) has passed.
int next_slice(int timeout_ms, Clock::time_point deadline) {
  if (timeout_ms < 0) return kSliceMs;
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0) return -1;
  return static_cast<int>(std::min<long long>(left, kSliceMs));
}

}  // namespace

TcpConnection::~TcpConnection() {
  shut_connections.forget(handle_);
  ::closesocket(to_socket(handle_));
}

Expected<std::size_t> TcpConnection::read_some(char* buf, std::size_t size, int timeout_ms) {
  const SOCKET s = to_socket(handle_);
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    // Ended by shutdown(): the end of the stream, as the system reports it elsewhere.
    if (shut_connections.contains(handle_)) return std::size_t{0};
    const int slice = next_slice(timeout_ms, deadline);
    if (slice < 0) return Expected<std::size_t>::failure("timed out");
    const int ready = poll_one(s, POLLRDNORM, slice);
    if (ready < 0) return Expected<std::size_t>::failure(system_error("poll"));
    if (ready == 0) continue;
    const int got = ::recv(s, buf, static_cast<int>(std::min<std::size_t>(size, INT_MAX)), 0);
    if (got >= 0) return static_cast<std::size_t>(got);
    const int err = ::WSAGetLastError();
    if (err == WSAEWOULDBLOCK || err == WSAEINTR) continue;
    if (err == WSAESHUTDOWN) return std::size_t{0};
    return Expected<std::size_t>::failure(system_error("recv"));
  }
}

bool TcpConnection::write_all(std::string_view data) {
  const SOCKET s = to_socket(handle_);
  while (!data.empty()) {
    if (shut_connections.contains(handle_)) return false;
    const int sent =
        ::send(s, data.data(), static_cast<int>(std::min<std::size_t>(data.size(), INT_MAX)), 0);
    if (sent > 0) {
      data.remove_prefix(static_cast<std::size_t>(sent));
      continue;
    }
    const int err = ::WSAGetLastError();
    if (sent == 0 || (err != WSAEWOULDBLOCK && err != WSAEINTR)) return false;
    if (poll_one(s, POLLWRNORM, kSliceMs) < 0) return false;
  }
  return true;
}

IoResult TcpConnection::read_now(char* buf, std::size_t size) {
  for (;;) {
    const int got =
        ::recv(to_socket(handle_), buf, static_cast<int>(std::min<std::size_t>(size, INT_MAX)), 0);
    if (got > 0) return {IoStatus::kDone, static_cast<std::size_t>(got)};
    if (got == 0) return {IoStatus::kEnded};
    const int err = ::WSAGetLastError();
    if (err == WSAEINTR) continue;
    if (err == WSAEWOULDBLOCK) return {IoStatus::kWouldBlock};
    if (err == WSAESHUTDOWN) return {IoStatus::kEnded};
    return {IoStatus::kFailed};
  }
}

IoResult TcpConnection::write_now(std::string_view data) {
  for (;;) {
    const int sent = ::send(to_socket(handle_), data.data(),
                            static_cast<int>(std::min<std::size_t>(data.size(), INT_MAX)), 0);
    if (sent >= 0) return {IoStatus::kDone, static_cast<std::size_t>(sent)};
    const int err = ::WSAGetLastError();
    if (err == WSAEINTR) continue;
    if (err == WSAEWOULDBLOCK) return {IoStatus::kWouldBlock};
    return {IoStatus::kFailed};
  }
}

void TcpConnection::shutdown() {
  shut_connections.add(handle_);
  ::shutdown(to_socket(handle_), SD_BOTH);
}

void TcpConnection::shutdown_write() { ::shutdown(to_socket(handle_), SD_SEND); }

TcpListener::~TcpListener() {
  closed_listeners.forget(handle_);
  ::closesocket(to_socket(handle_));
}

Expected<std::unique_ptr<TcpListener>> TcpListener::listen_loopback(std::uint16_t port) {
  using Result = Expected<std::unique_ptr<TcpListener>>;
  const int handle = new_socket(SOCK_STREAM, IPPROTO_TCP);
  if (handle < 0) return Result::failure(system_error("socket"));
  const SOCKET s = to_socket(handle);
  // Nobody else may bind the same port while we listen (SO_REUSEADDR would allow it).
  BOOL exclusive = TRUE;
  ::setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive),
               sizeof exclusive);
  sockaddr_in addr = loopback(port);
  // The longest queue the system allows: a burst of connections waits there instead of
  // being refused.
  if (!set_non_blocking(s) || ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(s, SOMAXCONN) != 0) {
    Result failed = Result::failure(system_error("bind"));
    ::closesocket(s);
    return failed;
  }
  int len = sizeof addr;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
  return std::unique_ptr<TcpListener>(new TcpListener(handle, ntohs(addr.sin_port)));
}

std::unique_ptr<TcpConnection> TcpListener::accept() {
  for (;;) {
    Accepted next = accept_now();
    switch (next.status) {
      case AcceptStatus::kAccepted:
        return std::move(next.connection);
      case AcceptStatus::kClosed:
        return nullptr;
      case AcceptStatus::kOutOfDescriptors:
        // A momentary lack of sockets must not end the server.
        ::Sleep(50);
        break;
      case AcceptStatus::kNoneWaiting:
        poll_one(to_socket(handle_), POLLRDNORM, kSliceMs);
        break;
    }
  }
}

TcpListener::Accepted TcpListener::accept_now() {
  for (;;) {
    if (closed_listeners.contains(handle_)) return {AcceptStatus::kClosed, nullptr};
    const SOCKET s = ::accept(to_socket(handle_), nullptr, nullptr);
    if (s != INVALID_SOCKET) {
      if (s > static_cast<SOCKET>(INT_MAX) || !set_non_blocking(s)) {
        ::closesocket(s);
        return {AcceptStatus::kOutOfDescriptors, nullptr};
      }
      // Not handed to child processes, whatever the listener passed on to it.
      ::SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
      BOOL one = TRUE;
      ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
      return {AcceptStatus::kAccepted, std::make_unique<TcpConnection>(static_cast<int>(s))};
    }
    const int err = ::WSAGetLastError();
    // A peer that gave up before we took it is no reason to stop.
    if (err == WSAEINTR || err == WSAECONNRESET) continue;
    if (err == WSAEWOULDBLOCK) return {AcceptStatus::kNoneWaiting, nullptr};
    if (err == WSAEMFILE || err == WSAENOBUFS) return {AcceptStatus::kOutOfDescriptors, nullptr};
    return {AcceptStatus::kClosed, nullptr};
  }
}

void TcpListener::close() { closed_listeners.add(handle_); }

Expected<std::unique_ptr<TcpPoller>> TcpPoller::create() {
  using Result = Expected<std::unique_ptr<TcpPoller>>;
  const int handle = new_socket(SOCK_DGRAM, IPPROTO_UDP);
  if (handle < 0) return Result::failure(system_error("socket"));
  const SOCKET s = to_socket(handle);
  sockaddr_in addr = loopback(0);
  int len = sizeof addr;
  // Bound to a loopback port and connected to itself: a send wakes its own poll.
  if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
      ::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || !set_non_blocking(s)) {
    Result failed = Result::failure(system_error("wake socket"));
    ::closesocket(s);
    return failed;
  }
  return std::unique_ptr<TcpPoller>(new TcpPoller(handle));
}

TcpPoller::~TcpPoller() { ::closesocket(to_socket(wake_handle_)); }

bool TcpPoller::wait(TcpListener* listener, std::span<Watch> watches, int timeout_ms) {
  std::vector<WSAPOLLFD> fds;
  std::vector<std::size_t> slot(watches.size(), 0);  // 0: not polled
  fds.reserve(watches.size() + 2);
  fds.push_back(WSAPOLLFD{to_socket(wake_handle_), POLLRDNORM, 0});
  const bool closed = listener != nullptr && closed_listeners.contains(listener->handle_);
  std::size_t listener_slot = 0;
  if (listener != nullptr && !closed) {
    listener_slot = fds.size();
    fds.push_back(WSAPOLLFD{to_socket(listener->handle_), POLLRDNORM, 0});
  }
  for (std::size_t i = 0; i < watches.size(); ++i) {
    short events = 0;
    if (watches[i].want_read) events |= POLLRDNORM;
    if (watches[i].want_write) events |= POLLWRNORM;
    if (events == 0) continue;
    slot[i] = fds.size();
    fds.push_back(WSAPOLLFD{to_socket(watches[i].connection->handle_), events, 0});
  }
  const int ready = ::WSAPoll(fds.data(), static_cast<ULONG>(fds.size()), closed ? 0 : timeout_ms);
  for (std::size_t i = 0; i < watches.size(); ++i) {
    const short got = ready > 0 && slot[i] != 0 ? fds[slot[i]].revents : 0;
    watches[i].readable =
        (got & (POLLRDNORM | POLLHUP | POLLERR | POLLNVAL)) != 0 && watches[i].want_read;
    watches[i].writable =
        (got & (POLLWRNORM | POLLHUP | POLLERR | POLLNVAL)) != 0 && watches[i].want_write;
  }
  if (ready > 0 && fds[0].revents != 0) {
    // Emptied of every wake so far; one left behind would only end the next wait early.
    char drained[64];
    for (int i = 0; i < 1024; ++i) {
      if (::recv(to_socket(wake_handle_), drained, sizeof drained, 0) < 0) break;
    }
  }
  if (listener == nullptr) return false;
  return closed || (ready > 0 && listener_slot != 0 && fds[listener_slot].revents != 0) ||
         closed_listeners.contains(listener->handle_);
}

void TcpPoller::wake() {
  const char byte = 1;
  // A full buffer (the only failure) holds a wake already.
  ::send(to_socket(wake_handle_), &byte, 1, 0);
}

Expected<std::unique_ptr<TcpConnection>> connect_loopback(std::uint16_t port) {
  using Result = Expected<std::unique_ptr<TcpConnection>>;
  const int handle = new_socket(SOCK_STREAM, IPPROTO_TCP);
  if (handle < 0) return Result::failure(system_error("socket"));
  const SOCKET s = to_socket(handle);
  sockaddr_in addr = loopback(port);
  if (::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || !set_non_blocking(s)) {
    Result failed = Result::failure(system_error("connect"));
    ::closesocket(s);
    return failed;
  }
  return std::make_unique<TcpConnection>(handle);
}

}  // namespace vastmere::platform
