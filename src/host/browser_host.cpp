#include "host/browser_host.h"

#include <algorithm>
#include <cstdio>
#include <thread>

#include "core/thread_start.h"
#include "host/bridge_call.h"
#include "host/launch_file.h"
#include "host/page_files.h"
#include "platform/log_file.h"
#include "platform/shell.h"
#include "platform/system.h"

namespace vastmere::host {

using namespace std::chrono_literals;

namespace {

// write_scan_cache carries up to 48 MiB of text, which JSON escaping at most doubles
// (every byte a quote or a backslash), plus the call around it.
constexpr std::size_t kMaxCallBody = 2 * 48 * 1024 * 1024 + 64 * 1024;
constexpr std::size_t kLargeBody = 1024 * 1024;
// Smaller bodies are parsed on the serving thread; larger ones on a thread of their own,
// so that a cache write does not hold up the other connections.
constexpr std::size_t kParseInLine = 256 * 1024;
constexpr auto kKeepAlive = 15s;
constexpr auto kDrainTime = 2s;
constexpr std::size_t kMaxDrained = 64 * 1024;
// After the application asked to end: how long replies still in progress may take.
constexpr auto kWindDown = 10s;
constexpr std::size_t kReadChunk = 64 * 1024;

// A deadline for moving `bytes`: a base plus one second per MiB, bounded.
std::chrono::milliseconds transfer_time(std::chrono::milliseconds base, std::size_t bytes) {
  return std::min<std::chrono::milliseconds>(base + std::chrono::seconds(bytes >> 20), 120s);
}

bool same_text(std::string_view a, std::string_view b) {
  // Length is not secret; the content is compared in constant time.
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

bool accepts_brotli(const HttpRequest& request) {
  std::string_view list = request.header("accept-encoding");
  while (!list.empty()) {
    std::size_t comma = list.find(',');
    std::string_view token = list.substr(0, comma);
    while (!token.empty() && token.front() == ' ') token.remove_prefix(1);
    if (token.substr(0, token.find_first_of(" ;")) == "br") return token.find("q=0") == token.npos;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

std::string reply_text(const Reply& reply) {
  // Built around the value's own text: a large reply (a read cache) is not copied first.
  return reply.is_ok() ? "{\"ok\":" + to_json_text(reply.value()) + "}"
                       : "{\"err\":" + to_json_text(Json(reply.error_text())) + "}";
}

}  // namespace

enum class Phase {
  kHead,      // reading the request head
  kBody,      // reading the body of an authorised call
  kCalling,   // waiting for the dispatcher's reply
  kWriting,   // sending a response
  kDraining,  // response sent: reading what the peer still sends until it closes
  kStream,    // an event stream
};

struct BrowserHost::Connection {
  std::uint64_t id;
  std::unique_ptr<platform::TcpConnection> socket;
  Phase phase = Phase::kHead;
  bool trusted = false;     // presented the secret: never dropped for a newcomer
  bool large_body = false;  // counts against large_bodies until its reply is posted
  bool closed = false;
  BrowserHost::Clock::time_point deadline;
  HttpRequestReader reader;
  // The response: a head, then an owned body or one borrowed from the program's page files.
  std::string out_head;
  std::string out_body;
  std::string_view out_borrowed;
  std::size_t sent = 0;
  std::size_t drained = 0;

  std::size_t out_size() const { return out_head.size() + out_body.size() + out_borrowed.size(); }
  std::string_view unsent() const {
    if (sent < out_head.size()) return std::string_view(out_head).substr(sent);
    std::size_t at = sent - out_head.size();
    if (at < out_body.size()) return std::string_view(out_body).substr(at);
    return out_borrowed.substr(at - out_body.size());
  }
  void clear_out() {
    out_head.clear();
    std::string().swap(out_body);
    out_borrowed = {};
    sent = 0;
  }
};

BrowserHost::BrowserHost(BrowserOptions options, BrowserLimits limits)
    : options_(std::move(options)),
      limits_(limits),
      secret_(options_.secret.empty() ? platform::random_hex(16) : options_.secret),
      operations_(*this, deployment(),
                  [this] { return std::vector{browser_handoff_assignment(handoff())}; }) {
  if (auto poller = platform::TcpPoller::create()) poller_ = std::move(poller.value());
}

BrowserHost::~BrowserHost() = default;

BrowserHandoff BrowserHost::handoff() const { return {port_, secret_}; }

int BrowserHost::run(HostedApplication& app) {
  if (!poller_) {
    std::fprintf(stderr, "cannot serve: no event notification available\n");
    return 1;
  }
  auto listening = platform::TcpListener::listen_loopback(options_.port);
  for (auto until = Clock::now() + options_.listen_wait; !listening && Clock::now() < until;) {
    std::this_thread::sleep_for(100ms);
    listening = platform::TcpListener::listen_loopback(options_.port);
  }
  if (!listening && options_.listen_wait.count() > 0) {
    // The address stayed taken: a running program on another port beats none at all.
    std::fprintf(stderr, "127.0.0.1:%u stayed taken (%s); serving on another port\n", options_.port,
                 listening.error().c_str());
    listening = platform::TcpListener::listen_loopback(0);
  }
  if (!listening) {
    std::fprintf(stderr, "cannot listen on 127.0.0.1:%u: %s\n", options_.port,
                 listening.error().c_str());
    return 1;
  }
  port_ = listening.value()->port();
  remove_stale_launch_files();
  {
    std::lock_guard lock(mutex_);
    listener_ = std::move(listening.value());
    if (exit_code_) listener_->close();
  }
  app.setup();

  const std::string url = "http://127.0.0.1:" + std::to_string(port_) + "/#k=" + secret_;
  if (options_.on_ready) {
    options_.on_ready(url);
  } else {
    std::printf("%s\n", url.c_str());
    std::fflush(stdout);
  }
  if (options_.open_browser) open_browser(url);

  serve(app);
  forget_launch_file();

  std::unique_lock lock(mutex_);
  workers_done_.wait(lock, [this] { return workers_ == 0; });
  const int code = exit_code_.value_or(0);
  lock.unlock();
  app.on_exit();
  return code;
}

void BrowserHost::open_browser(const std::string& url) {
  // Through a file only we can read: the browser's command line is anybody's to read.
  auto written = write_launch_file(url);
  if (!written) {
    std::fprintf(stderr, "could not write the launch file (%s); open the address above by hand\n",
                 written.error().c_str());
    return;
  }
  launch_file_ = *written;
  if (auto opened = platform::open_launch_file_in_browser(*launch_file_); !opened) {
    std::fprintf(stderr, "could not open a browser (%s); open the address above by hand\n",
                 opened.error().c_str());
    forget_launch_file();
  }
}

void BrowserHost::forget_launch_file() {
  if (!launch_file_) return;
  platform::remove_file(*launch_file_);
  launch_file_.reset();
}

void BrowserHost::serve(HostedApplication& app) {
  Clock::time_point wind_down_until;
  std::vector<platform::TcpPoller::Watch> watches;
  for (;;) {
    Clock::time_point now = Clock::now();
    bool ending;
    {
      std::lock_guard lock(mutex_);
      ending = exit_code_.has_value();
      if (ending && !winding_down_) {
        // Let go of the address at once (a relaunched process waits for it); replies in
        // progress still reach their pages.
        listener_.reset();
      }
    }
    if (ending && !winding_down_) {
      winding_down_ = true;
      wind_down_until = now + kWindDown;
      for (auto& c : open_) {
        const bool answering =
            c->phase == Phase::kCalling || (c->phase == Phase::kWriting && c->trusted);
        if (!answering) close(*c);
      }
    }
    take_replies(now);
    take_stream_frames(now);
    for (auto& c : open_) {
      if (!c->closed && c->deadline <= now) on_deadline(*c, now);
    }
    std::erase_if(open_, [](const auto& c) { return c->closed; });
    if (winding_down_ && (open_.empty() || now >= wind_down_until)) break;

    Clock::time_point wake_at = winding_down_ ? wind_down_until : Clock::time_point::max();
    watches.clear();
    for (auto& c : open_) {
      const bool reading = c->phase == Phase::kHead || c->phase == Phase::kBody ||
                           c->phase == Phase::kDraining || c->phase == Phase::kStream;
      const bool writing = c->sent < c->out_size();
      watches.push_back({c->socket.get(), reading, writing});
      wake_at = std::min(wake_at, c->deadline);
    }
    const bool accepting = !winding_down_ && now >= accept_paused_until_;
    if (!accepting && !winding_down_) wake_at = std::min(wake_at, accept_paused_until_);
    int timeout_ms = -1;
    if (wake_at != Clock::time_point::max()) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(wake_at - now).count();
      timeout_ms = static_cast<int>(std::clamp<long long>(left, 0, 60'000));
    }
    const bool listener_ready =
        poller_->wait(accepting ? listener_.get() : nullptr, watches, timeout_ms);

    now = Clock::now();
    // open_ only grows below, after the watches are used, so indexes still match.
    for (std::size_t i = 0; i < watches.size(); ++i) {
      Connection& c = *open_[i];
      if (watches[i].writable && !c.closed) on_writable(c, now);
      if (watches[i].readable && !c.closed) on_readable(c, app, now);
    }
    if (listener_ready) accept_waiting(now);
  }
  for (auto& c : open_) close(*c);
  open_.clear();
  std::lock_guard lock(mutex_);
  streams_.clear();
}

void BrowserHost::accept_waiting(Clock::time_point now) {
  std::size_t strangers = count([](const Connection& c) { return !c.closed && !c.trusted; });
  for (int taken = 0; taken < 64; ++taken) {
    auto next = listener_->accept_now();
    if (next.status == platform::TcpListener::AcceptStatus::kOutOfDescriptors) {
      // Make room by dropping the longest-waiting stranger; with none, wait a moment
      // rather than spin on a full descriptor table.
      if (!evict_oldest_untrusted()) accept_paused_until_ = now + 100ms;
      return;
    }
    if (next.status != platform::TcpListener::AcceptStatus::kAccepted) return;
    auto c = std::make_unique<Connection>();
    c->id = next_id_++;
    c->socket = std::move(next.connection);
    // One deadline for the whole head: a byte now and then does not extend it.
    c->deadline = now + limits_.head_deadline;
    open_.push_back(std::move(c));
    // The newcomer may be the page; the stranger that waited longest has had its chance.
    if (++strangers > limits_.open_connections && evict_oldest_untrusted()) --strangers;
  }
}

bool BrowserHost::evict_oldest_untrusted() {
  for (auto& c : open_) {
    if (!c->closed && !c->trusted) {
      close(*c);
      return true;
    }
  }
  return false;
}

std::size_t BrowserHost::count(bool (*which)(const Connection&)) const {
  return static_cast<std::size_t>(
      std::count_if(open_.begin(), open_.end(), [which](const auto& c) { return which(*c); }));
}

void BrowserHost::on_readable(Connection& c, HostedApplication& app, Clock::time_point now) {
  static thread_local std::string buffer(kReadChunk, '\0');
  // A few chunks at a time, so that one fast sender cannot hold up the others.
  for (int round = 0; round < 4 && !c.closed; ++round) {
    const platform::IoResult got = c.socket->read_now(buffer.data(), buffer.size());
    if (got.status == platform::IoStatus::kWouldBlock) return;
    if (got.status != platform::IoStatus::kDone) {
      // The peer ended or reset: nothing more to do for it (an event stream's page went away).
      return close(c);
    }
    const std::string_view bytes(buffer.data(), got.bytes);
    switch (c.phase) {
      case Phase::kHead:
        switch (c.reader.feed(bytes)) {
          case HttpRequestReader::Status::kNeedMore:
            break;
          case HttpRequestReader::Status::kMalformed:
            return refuse(c, 400, now);
          case HttpRequestReader::Status::kHeadTooLarge:
            return refuse(c, 431, now);
          case HttpRequestReader::Status::kBodyTooLarge:
            return refuse(c, 413, now);
          case HttpRequestReader::Status::kHeadReady:
          case HttpRequestReader::Status::kComplete:
            return judge_head(c, app, now);
        }
        break;
      case Phase::kBody:
        if (c.reader.feed(bytes) == HttpRequestReader::Status::kComplete) return start_call(c, app);
        break;
      case Phase::kDraining:
        c.drained += got.bytes;
        if (c.drained > kMaxDrained) return close(c);
        break;
      case Phase::kStream:  // the page sends nothing; whatever comes is dropped
      case Phase::kCalling:
      case Phase::kWriting:
        break;
    }
  }
}

void BrowserHost::on_writable(Connection& c, Clock::time_point now) {
  while (c.sent < c.out_size()) {
    const platform::IoResult put = c.socket->write_now(c.unsent());
    if (put.status == platform::IoStatus::kWouldBlock) return;
    if (put.status != platform::IoStatus::kDone) return close(c);
    c.sent += put.bytes;
  }
  if (c.phase == Phase::kStream) {
    c.clear_out();
    c.deadline = now + kKeepAlive;
    return;
  }
  if (winding_down_) return close(c);
  // The end of the stream tells the client the response is whole; reading on until it
  // closes keeps the kernel from resetting the connection under an unread response.
  c.socket->shutdown_write();
  c.clear_out();
  c.phase = Phase::kDraining;
  c.deadline = now + kDrainTime;
}

void BrowserHost::on_deadline(Connection& c, Clock::time_point now) {
  switch (c.phase) {
    case Phase::kHead:
    case Phase::kBody:
      return refuse(c, 408, now);
    case Phase::kStream:
      if (c.out_size() == 0) {
        // A quiet stream still writes now and then, so a page that went away is noticed.
        c.out_head = ": keep-alive\n\n";
        c.deadline = now + kKeepAlive;
        return on_writable(c, now);
      }
      // The page stopped reading.
      return close(c);
    case Phase::kCalling:
      return;
    case Phase::kWriting:
    case Phase::kDraining:
      return close(c);
  }
}

void BrowserHost::judge_head(Connection& c, HostedApplication& app, Clock::time_point now) {
  const HttpRequest& request = c.reader.request();
  if (!host_allowed(request)) return refuse(c, 403, now);
  const std::size_t length = c.reader.content_length();

  if (request.path == "/bridge/invoke" || request.path == "/bridge/events") {
    const bool call_route = request.path == "/bridge/invoke";
    if (request.method != (call_route ? "POST" : "GET")) return refuse(c, 405, now);
    if (!origin_allowed(request) || !secret_presented(request)) return refuse(c, 403, now);
    c.trusted = true;
    // The page has loaded: its launch file has done its work.
    forget_launch_file();
    if (!call_route) return length != 0 ? refuse(c, 413, now) : open_stream(c, now);

    if (length > kMaxCallBody) return refuse(c, 413, now);
    if (count([](const Connection& o) {
          return !o.closed && o.trusted && (o.phase == Phase::kBody || o.phase == Phase::kCalling);
        }) >= limits_.calls_in_flight) {
      return refuse(c, 503, now);
    }
    if (length > kLargeBody) {
      if (count([](const Connection& o) { return !o.closed && o.large_body; }) >=
          limits_.large_bodies) {
        return refuse(c, 503, now);
      }
      c.large_body = true;
    }
    c.phase = Phase::kBody;
    c.deadline = now + transfer_time(limits_.head_deadline, length);
    if (c.reader.take_body(kMaxCallBody) == HttpRequestReader::Status::kComplete) {
      start_call(c, app);
    }
    return;
  }

  if (request.method != "GET" && request.method != "HEAD") return refuse(c, 405, now);
  if (length != 0) return refuse(c, 413, now);
  serve_page_file(c, request, now);
}

void BrowserHost::serve_page_file(Connection& c, const HttpRequest& request,
                                  Clock::time_point now) {
  const std::string name = request.path == "/" ? "index.html" : request.path.substr(1);
  std::string owned;
  std::string_view borrowed;
  std::string_view type;
  std::string extra;
  if (name == "host.js") {
    owned = host_global_script("browser");
    type = "text/javascript; charset=utf-8";
  } else if (const PageFile* file = find_page_file(name)) {
    type = file->mime;
    if (accepts_brotli(request)) {
      borrowed = {reinterpret_cast<const char*>(file->brotli.data()), file->brotli.size()};
      extra = "Content-Encoding: br\r\nVary: Accept-Encoding\r\n";
    } else if (auto plain = decompress(*file)) {
      owned = std::move(*plain);
    } else {
      return refuse(c, 500, now);
    }
  } else {
    return refuse(c, 404, now);
  }
  std::string head = response_head(200, type, owned.size() + borrowed.size(), extra);
  if (request.method == "HEAD") return respond(c, std::move(head), {}, {}, now);
  respond(c, std::move(head), std::move(owned), borrowed, now);
}

void BrowserHost::open_stream(Connection& c, Clock::time_point now) {
  if (count([](const Connection& o) { return !o.closed && o.phase == Phase::kStream; }) >=
      limits_.event_streams) {
    return refuse(c, 503, now);
  }
  {
    std::lock_guard lock(mutex_);
    streams_[c.id];
  }
  c.phase = Phase::kStream;
  c.out_head =
      "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-store\r\n"
      "X-Content-Type-Options: nosniff\r\nConnection: keep-alive\r\n\r\n: connected\n\n";
  c.deadline = now + kKeepAlive;
  on_writable(c, now);
}

void BrowserHost::start_call(Connection& c, HostedApplication& app) {
  c.phase = Phase::kCalling;
  c.deadline = Clock::time_point::max();
  std::string body = std::move(c.reader.request().body);
  if (body.size() <= kParseInLine) return run_call(app, c.id, std::move(body));
  {
    std::lock_guard lock(mutex_);
    ++workers_;
  }
  const std::string refused =
      start_detached_thread([this, &app, id = c.id, body = std::move(body)]() mutable {
        run_call(app, id, std::move(body));
        std::lock_guard lock(mutex_);
        --workers_;
        workers_done_.notify_all();
      });
  if (!refused.empty()) {
    // No thread to be had: this one call is refused, the server goes on.
    {
      std::lock_guard lock(mutex_);
      --workers_;
    }
    c.large_body = false;
    refuse(c, 503, Clock::now());
  }
}

void BrowserHost::run_call(HostedApplication& app, std::uint64_t connection, std::string body) {
  auto call = parse_bridge_call(body);
  std::string().swap(body);
  if (!call) return post_reply(connection, 400, to_json_text(Json{{"err", call.error()}}));
  if (call->host_operation) {
    const bool known =
        operations_.run(call->cmd, call->args, [this, connection](bool ok, Json value) {
          post_reply(connection, 200, to_json_text(Json{{ok ? "ok" : "err", std::move(value)}}));
        });
    if (!known) {
      post_reply(connection, 200,
                 to_json_text(Json{{"err", "unknown host operation: " + call->cmd}}));
    }
    return;
  }
  app.dispatcher().invoke(
      std::move(call.value().cmd), std::move(call.value().args),
      [this, connection](const Reply& reply) { post_reply(connection, 200, reply_text(reply)); });
}

void BrowserHost::post_reply(std::uint64_t connection, int status, std::string body) {
  {
    std::lock_guard lock(mutex_);
    replies_.push_back({connection, status, std::move(body)});
  }
  poller_->wake();
}

void BrowserHost::take_replies(Clock::time_point now) {
  std::vector<PostedReply> replies;
  {
    std::lock_guard lock(mutex_);
    replies.swap(replies_);
  }
  for (PostedReply& reply : replies) {
    auto it = std::find_if(open_.begin(), open_.end(), [&](const auto& c) {
      return c->id == reply.connection && c->phase == Phase::kCalling && !c->closed;
    });
    if (it == open_.end()) continue;  // the client left before its reply came
    Connection& c = **it;
    c.large_body = false;
    std::string head =
        response_head(reply.status, "application/json; charset=utf-8", reply.body.size());
    respond(c, std::move(head), std::move(reply.body), {}, now);
  }
}

void BrowserHost::take_stream_frames(Clock::time_point now) {
  std::vector<Connection*> behind;
  std::vector<Connection*> ready;
  {
    std::lock_guard lock(mutex_);
    for (auto& c : open_) {
      if (c->closed || c->phase != Phase::kStream) continue;
      auto it = streams_.find(c->id);
      if (it == streams_.end() || it->second.overflowed) {
        behind.push_back(c.get());
      } else if (c->out_size() == 0 && !it->second.queued.empty()) {
        c->out_head.swap(it->second.queued);
        ready.push_back(c.get());
      }
    }
  }
  // A stream that fell behind is closed: its page reconnects and asks again what it missed.
  for (Connection* c : behind) close(*c);
  for (Connection* c : ready) on_writable(*c, now);
}

void BrowserHost::refuse(Connection& c, int status, Clock::time_point now) {
  respond(c, response_head(status, "text/plain; charset=utf-8", status_text(status).size() + 1),
          status_text(status) + "\n", {}, now);
}

void BrowserHost::respond(Connection& c, std::string head, std::string body,
                          std::string_view borrowed, Clock::time_point now) {
  c.phase = Phase::kWriting;
  c.clear_out();
  c.out_head = std::move(head);
  c.out_body = std::move(body);
  c.out_borrowed = borrowed;
  c.deadline = now + transfer_time(30s, c.out_size());
  on_writable(c, now);
}

void BrowserHost::close(Connection& c) {
  if (c.closed) return;
  c.closed = true;
  c.socket.reset();
  c.clear_out();
  c.reader = HttpRequestReader();
  if (c.phase == Phase::kStream) {
    std::lock_guard lock(mutex_);
    streams_.erase(c.id);
  }
}

void BrowserHost::emit(std::string_view event, const Json& payload) {
  const std::string frame =
      "event: " + std::string(event) + "\ndata: " + to_json_text(payload) + "\n\n";
  {
    std::lock_guard lock(mutex_);
    if (streams_.empty()) return;
    for (auto& [id, stream] : streams_) {
      if (stream.overflowed) continue;
      if (stream.queued.size() + frame.size() > limits_.stream_backlog) {
        stream.overflowed = true;
        std::string().swap(stream.queued);
      } else {
        stream.queued += frame;
      }
    }
  }
  poller_->wake();
}

void BrowserHost::send_channel_message(std::string_view channel_id, const Json& message) {
  Json data;
  data["id"] = channel_id;
  data["message"] = message;
  emit("channel", data);
}

bool BrowserHost::show_main_window(bool) { return false; }

void BrowserHost::exit_application(int code) {
  {
    std::lock_guard lock(mutex_);
    if (!exit_code_) exit_code_ = code;
    if (listener_) listener_->close();
  }
  if (poller_) poller_->wake();
}

bool BrowserHost::host_allowed(const HttpRequest& request) const {
  // Names that only ever resolve to this machine: a page of another site cannot reach the
  // bridge by rebinding its own name to 127.0.0.1.
  const std::string port = ":" + std::to_string(port_);
  const std::string_view host = request.header("host");
  return host == "127.0.0.1" + port || host == "localhost" + port;
}

bool BrowserHost::origin_allowed(const HttpRequest& request) const {
  const std::string_view origin = request.header("origin");
  if (origin.empty()) return true;  // not a cross-site browser request
  return origin.starts_with("http://") && origin.substr(7) == request.header("host");
}

bool BrowserHost::secret_presented(const HttpRequest& request) const {
  std::string presented(request.header("x-vastmere-bridge"));
  // EventSource cannot set headers, so the event stream may carry it in the query.
  if (presented.empty() && request.path == "/bridge/events") {
    presented = query_param(request.query, "k").value_or("");
  }
  return same_text(presented, secret_);
}

}  // namespace vastmere::host
