#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/tcp.h"

namespace vastmere::platform {
namespace {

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

TcpConnection::~TcpConnection() { ::close(handle_); }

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

bool TcpConnection::write_all(std::string_view data) {
  while (!data.empty()) {
    ssize_t sent = ::send(handle_, data.data(), data.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

void TcpConnection::shutdown() { ::shutdown(handle_, SHUT_RDWR); }

TcpListener::~TcpListener() {
  close();
  ::close(handle_);
}

Expected<std::unique_ptr<TcpListener>> TcpListener::listen_loopback(std::uint16_t port) {
  using Result = Expected<std::unique_ptr<TcpListener>>;
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Result::failure(system_error("socket"));
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr = loopback(port);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 64) != 0) {
    Result failed = Result::failure(system_error("bind"));
    ::close(fd);
    return failed;
  }
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  return std::unique_ptr<TcpListener>(new TcpListener(fd, ntohs(addr.sin_port)));
}

std::unique_ptr<TcpConnection> TcpListener::accept() {
  for (;;) {
    int fd = ::accept4(handle_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) {
      int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      return std::make_unique<TcpConnection>(fd);
    }
    // Transient failures (a peer that gave up, a momentary lack of descriptors) must not
    // end the server; only a closed listener does.
    if (errno == EINTR || errno == ECONNABORTED || errno == EMFILE || errno == ENFILE ||
        errno == ENOBUFS || errno == ENOMEM) {
      if (errno != EINTR && errno != ECONNABORTED) ::usleep(50 * 1000);
      continue;
    }
    return nullptr;
  }
}

void TcpListener::close() { ::shutdown(handle_, SHUT_RDWR); }

Expected<std::unique_ptr<TcpConnection>> connect_loopback(std::uint16_t port) {
  using Result = Expected<std::unique_ptr<TcpConnection>>;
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
