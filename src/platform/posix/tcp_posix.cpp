#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/tcp.h"

namespace vastmere::platform {
namespace {

// Reads errno, so it must run before anything else that can change it, which is why the failures
// below build their text before close().
std::string system_error(const char* what) {
  return std::string(what) + ": " + std::strerror(errno);
}

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return addr;
}

}  // namespace

// Each connection owns its descriptor and closes it exactly here.
TcpConnection::~TcpConnection() { ::close(handle_); }

// An EINTR from recv goes back to poll, which starts the full timeout again; a result of 0 means
// the peer has closed its side.
Expected<std::size_t> TcpConnection::read_some(char* buf, std::size_t size, int timeout_ms) {
  pollfd pfd{handle_, POLLIN, 0};
  for (;;) {
    int ready = ::poll(&pfd, 1, timeout_ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return Expected<std::size_t>::failure(system_error("poll"));
    if (ready == 0) return Expected<std::size_t>::failure("timed out");
    ssize_t got = ::recv(handle_, buf, size, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return Expected<std::size_t>::failure(system_error("recv"));
    return static_cast<std::size_t>(got);
  }
}

// MSG_NOSIGNAL turns a closed peer into a failed send instead of a SIGPIPE; a send of 0 counts as
// failure so the loop cannot spin, and on false part of the data may already be gone.
bool TcpConnection::write_all(std::string_view data) {
  while (!data.empty()) {
    ssize_t sent = ::send(handle_, data.data(), data.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

// MSG_DONTWAIT makes only this call non-blocking, and 0 from recv (kEnded) is kept apart from
// having nothing yet (kWouldBlock).
IoResult TcpConnection::read_now(char* buf, std::size_t size) {
  for (;;) {
    ssize_t got = ::recv(handle_, buf, size, MSG_DONTWAIT);
    if (got > 0) return {IoStatus::kDone, static_cast<std::size_t>(got)};
    if (got == 0) return {IoStatus::kEnded};
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return {IoStatus::kWouldBlock};
    return {IoStatus::kFailed};
  }
}

IoResult TcpConnection::write_now(std::string_view data) {
  for (;;) {
    ssize_t sent = ::send(handle_, data.data(), data.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    // The count may be below data.size(); the caller keeps the rest for a later call.
    if (sent >= 0) return {IoStatus::kDone, static_cast<std::size_t>(sent)};
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return {IoStatus::kWouldBlock};
    return {IoStatus::kFailed};
  }
}

void TcpConnection::shutdown() { ::shutdown(handle_, SHUT_RDWR); }

void TcpConnection::shutdown_write() { ::shutdown(handle_, SHUT_WR); }

// Shut down before the descriptor is closed, so the shutdown acts on this socket and not on a
// reused descriptor number.
TcpListener::~TcpListener() {
  close();
  ::close(handle_);
}

Expected<std::unique_ptr<TcpListener>> TcpListener::listen_loopback(std::uint16_t port) {
  using Result = Expected<std::unique_ptr<TcpListener>>;
  // Non-blocking, so that a connection that vanished between poll and accept cannot
  // stall a server loop; accept() waits with poll instead.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return Result::failure(system_error("socket"));
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr = loopback(port);
  // The longest queue the system allows: a burst of connections waits there instead of
  // being dropped and retried by the client a second later.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(fd, SOMAXCONN) != 0) {
    Result failed = Result::failure(system_error("bind"));
    ::close(fd);
    return failed;
  }
  // Port 0 lets the system choose a free port; getsockname reports the port actually bound, which
  // the listener records.
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  return std::unique_ptr<TcpListener>(new TcpListener(fd, ntohs(addr.sin_port)));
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
        // A momentary lack of descriptors must not end the server.
        ::usleep(50 * 1000);
        break;
      case AcceptStatus::kNoneWaiting: {
        pollfd pfd{handle_, POLLIN, 0};
        ::poll(&pfd, 1, -1);
        break;
      }
    }
  }
}

TcpListener::Accepted TcpListener::accept_now() {
  for (;;) {
    // Without SOCK_NONBLOCK the accepted connection blocks, as read_some and write_all expect.
    int fd = ::accept4(handle_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) {
      int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      return {AcceptStatus::kAccepted, std::make_unique<TcpConnection>(fd)};
    }
    // A peer that gave up before we took it is no reason to stop.
    if (errno == EINTR || errno == ECONNABORTED) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return {AcceptStatus::kNoneWaiting, nullptr};
    if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
      return {AcceptStatus::kOutOfDescriptors, nullptr};
    }
    // Any other error, such as after close() has shut the socket down, ends accept() with null.
    return {AcceptStatus::kClosed, nullptr};
  }
}

// Only shuts the socket down; the descriptor stays open until the destructor, so handle_ stays
// valid.
void TcpListener::close() { ::shutdown(handle_, SHUT_RDWR); }

Expected<std::unique_ptr<TcpPoller>> TcpPoller::create() {
  // Non-blocking, so the drain in wait() never blocks when the counter is already zero.
  int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) return Expected<std::unique_ptr<TcpPoller>>::failure(system_error("eventfd"));
  return std::unique_ptr<TcpPoller>(new TcpPoller(fd));
}

TcpPoller::~TcpPoller() { ::close(wake_handle_); }

bool TcpPoller::wait(TcpListener* listener, std::span<Watch> watches, int timeout_ms) {
  std::vector<pollfd> fds;
  fds.reserve(watches.size() + 2);
  // Slot 0 is the wake counter, slot 1 the listener (-1 when there is none), and watch i sits at
  // slot i + 2.
  fds.push_back({wake_handle_, POLLIN, 0});
  fds.push_back({listener != nullptr ? listener->handle_ : -1, POLLIN, 0});
  for (const Watch& watch : watches) {
    short events = 0;
    if (watch.want_read) events |= POLLIN;
    if (watch.want_write) events |= POLLOUT;
    // A negative descriptor is skipped by poll: nothing wanted, nothing reported.
    fds.push_back({events != 0 ? watch.connection->handle_ : -1, events, 0});
  }
  int ready = ::poll(fds.data(), fds.size(), timeout_ms);
  for (std::size_t i = 0; i < watches.size(); ++i) {
    // A timeout or a poll error (ready <= 0) clears every flag.
    const short got = ready > 0 ? fds[i + 2].revents : 0;
    // A hangup or an error counts as readable or writable, so the next read or write reports the
    // end or the failure.
    watches[i].readable = (got & (POLLIN | POLLHUP | POLLERR)) != 0 && watches[i].want_read;
    watches[i].writable = (got & (POLLOUT | POLLHUP | POLLERR)) != 0 && watches[i].want_write;
  }
  if (ready > 0 && fds[0].revents != 0) {
    std::uint64_t count = 0;
    // Only emptied: a failed read leaves the counter set and the next wait returns at once.
    [[maybe_unused]] const ssize_t drained = ::read(wake_handle_, &count, sizeof count);
  }
  // True only when the listener has something pending; the caller then takes connections with
  // accept_now.
  return ready > 0 && fds[1].revents != 0;
}

void TcpPoller::wake() {
  const std::uint64_t one = 1;
  // A full counter (the only failure) already wakes the waiter.
  [[maybe_unused]] const ssize_t written = ::write(wake_handle_, &one, sizeof one);
}

Expected<std::unique_ptr<TcpConnection>> connect_loopback(std::uint16_t port) {
  using Result = Expected<std::unique_ptr<TcpConnection>>;
  // Blocking socket: connect waits until the connection is made or refused.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Result::failure(system_error("socket"));
  sockaddr_in addr = loopback(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    Result failed = Result::failure(system_error("connect"));
    ::close(fd);
    return failed;
  }
  return std::make_unique<TcpConnection>(fd);
}

}  // namespace vastmere::platform
