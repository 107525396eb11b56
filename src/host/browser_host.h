// The browser host: a loopback HTTP server that serves the page and carries the bridge
// (POST /bridge/invoke, server-sent events on GET /bridge/events). It commands the same
// engines as the desktop window, so every bridge request must present the launch's
// random secret, name a loopback Host and come from the same origin.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "host/host.h"
#include "host/http_message.h"
#include "platform/tcp.h"

namespace vastmere::host {

struct BrowserOptions {
  std::uint16_t port = 0;  // 0 picks a free port
  bool open_browser = true;
  // Receives the page's address with the secret once the server listens; by default it is
  // printed as one line on standard output.
  std::function<void(const std::string& url)> on_ready;
};

class BrowserHost : public Host {
 public:
  explicit BrowserHost(BrowserOptions options);
  ~BrowserHost() override;

  int run(HostedApplication& app) override;

  void emit(std::string_view event, const Json& payload) override;
  void send_channel_message(std::string_view channel_id, const Json& message) override;
  bool show_main_window(bool without_focus) override;
  void exit_application(int code) override;

 private:
  struct Subscriber {
    std::deque<std::string> pending;  // guarded by BrowserHost::mutex_
    bool closed = false;              // guarded by BrowserHost::mutex_
  };

  void serve_connection(HostedApplication& app, platform::TcpConnection& connection);
  void serve_events(platform::TcpConnection& connection);
  std::string invoke(HostedApplication& app, const HttpRequest& request, int& status);
  bool host_allowed(const HttpRequest& request) const;
  bool origin_allowed(const HttpRequest& request) const;
  bool secret_presented(const HttpRequest& request) const;
  void broadcast(std::string frame);

  const BrowserOptions options_;
  const std::string secret_;
  std::uint16_t port_ = 0;  // set before the first connection is accepted

  std::mutex mutex_;
  std::condition_variable changed_;
  std::unique_ptr<platform::TcpListener> listener_;  // guarded by mutex_
  std::optional<int> exit_code_;                     // guarded by mutex_
  std::list<Subscriber> subscribers_;                // guarded by mutex_
  std::set<platform::TcpConnection*> connections_;   // guarded by mutex_
};

}  // namespace vastmere::host
