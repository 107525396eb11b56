// The browser host: a loopback HTTP server that serves the page and carries the bridge
// (POST /bridge/invoke, server-sent events on GET /bridge/events). It commands the same
// engines as the desktop window, so every bridge request must present the launch's
// random secret, name a loopback Host and come from the same origin.
//
// One thread (the one in run()) reads and writes every connection without blocking, so a
// client that is slow to send costs a descriptor and a buffer, never a thread. Each request
// head is judged before any body is read; every phase has a deadline, and each kind of
// connection has its own bound, so that unauthenticated clients can neither exhaust memory
// nor crowd out the page's calls and event stream.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/browser_handoff.h"
#include "host/host.h"
#include "host/host_operations.h"
#include "host/http_message.h"
#include "platform/tcp.h"

namespace vastmere::host {

struct BrowserOptions {
  std::uint16_t port = 0;  // 0 picks a free port
  // Opens the page in the web browser, through a launch file (host/launch_file.h).
  bool open_browser = true;
  // The bridge secret; empty for a fresh random one. A relaunch hands its own on.
  std::string secret;
  // How long to retry a port that is still taken: a relaunched process waits here for its
  // predecessor to let go of the address, then takes any free port.
  std::chrono::milliseconds listen_wait{0};
  // Receives the page's address with the secret once the server listens; by default it is
  // printed as one line on standard output.
  std::function<void(const std::string& url)> on_ready;
};

// The bounds of the server; the defaults suit one page on one machine.
struct BrowserLimits {
  // Connections that have not presented the secret; past it the oldest is dropped.
  std::size_t open_connections = 640;
  // Bridge calls being received, run or answered at once; past it 503.
  std::size_t calls_in_flight = 64;
  // Of those, calls with bodies over 1 MiB (a cache write): past it 503.
  std::size_t large_bodies = 2;
  // Event streams; past it 503. A closed page's stream is noticed at once.
  std::size_t event_streams = 8;
  // Event bytes waiting for one stream; a stream that falls this far behind is closed and
  // its page reconnects.
  std::size_t stream_backlog = 4 * 1024 * 1024;
  std::chrono::milliseconds head_deadline{10'000};
};

class BrowserHost : public Host {
 public:
  explicit BrowserHost(BrowserOptions options, BrowserLimits limits = {});
  ~BrowserHost() override;

  int run(HostedApplication& app) override;

  void emit(std::string_view event, const Json& payload) override;
  void send_channel_message(std::string_view channel_id, const Json& message) override;
  bool show_main_window(bool without_focus) override;
  void exit_application(int code) override;

  // What a relaunched process needs to serve the open page on the same address.
  BrowserHandoff handoff() const;

 private:
  struct Connection;
  struct Stream {
    std::string queued;       // frames not yet handed to the connection
    bool overflowed = false;  // fell more than stream_backlog behind
  };
  struct PostedReply {
    std::uint64_t connection;
    int status;
    std::string body;
  };
  using Clock = std::chrono::steady_clock;

  void open_browser(const std::string& url);
  void forget_launch_file();
  void serve(HostedApplication& app);
  void accept_waiting(Clock::time_point now);
  bool evict_oldest_untrusted();
  void on_readable(Connection& c, HostedApplication& app, Clock::time_point now);
  void on_writable(Connection& c, Clock::time_point now);
  void on_deadline(Connection& c, Clock::time_point now);
  void judge_head(Connection& c, HostedApplication& app, Clock::time_point now);
  void serve_page_file(Connection& c, const HttpRequest& request, Clock::time_point now);
  void open_stream(Connection& c, Clock::time_point now);
  void start_call(Connection& c, HostedApplication& app);
  void run_call(HostedApplication& app, std::uint64_t connection, std::string body);
  void take_replies(Clock::time_point now);
  void take_stream_frames(Clock::time_point now);
  void refuse(Connection& c, int status, Clock::time_point now);
  void respond(Connection& c, std::string head, std::string body, std::string_view borrowed,
               Clock::time_point now);
  void close(Connection& c);
  std::size_t count(bool (*which)(const Connection&)) const;
  void post_reply(std::uint64_t connection, int status, std::string body);

  bool host_allowed(const HttpRequest& request) const;
  bool origin_allowed(const HttpRequest& request) const;
  bool secret_presented(const HttpRequest& request) const;

  const BrowserOptions options_;
  const BrowserLimits limits_;
  const std::string secret_;
  std::uint16_t port_ = 0;                         // set before the first connection
  std::unique_ptr<platform::TcpPoller> poller_;    // constant after construction
  bool winding_down_ = false;                      // the serving thread's own
  std::vector<std::unique_ptr<Connection>> open_;  // the serving thread's own, oldest first
  std::uint64_t next_id_ = 1;                      // the serving thread's own
  Clock::time_point accept_paused_until_;          // the serving thread's own
  std::optional<std::string> launch_file_;         // the serving thread's own, until loaded

  std::mutex mutex_;
  std::condition_variable workers_done_;
  std::unique_ptr<platform::TcpListener> listener_;  // guarded by mutex_
  std::optional<int> exit_code_;                     // guarded by mutex_
  std::map<std::uint64_t, Stream> streams_;          // guarded by mutex_
  std::vector<PostedReply> replies_;                 // guarded by mutex_
  int workers_ = 0;                                  // guarded by mutex_

  HostOperations operations_;  // after everything its answers reach
};

}  // namespace vastmere::host
