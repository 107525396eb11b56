#include "host/browser_host.h"

#include <gio/gio.h>

#include <cstdio>
#include <future>
#include <thread>

#include "host/page_files.h"
#include "platform/system.h"

namespace vastmere::host {
namespace {

// write_scan_cache carries the page's whole cache document.
constexpr std::size_t kMaxBody = 64 * 1024 * 1024;
constexpr auto kKeepAlive = std::chrono::seconds(15);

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

void send(platform::TcpConnection& connection, int status, std::string_view type,
          std::string_view body, std::string_view extra = {}) {
  connection.write_all(response_head(status, type, body.size(), extra));
  connection.write_all(body);
}

void send_error(platform::TcpConnection& connection, int status) {
  send(connection, status, "text/plain; charset=utf-8", status_text(status) + "\n");
}

void open_in_browser(const std::string& url) {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
    std::fprintf(stderr, "could not open a browser (%s); open the address above by hand\n",
                 error != nullptr ? error->message : "no handler");
  }
  if (error != nullptr) g_error_free(error);
}

}  // namespace

BrowserHost::BrowserHost(BrowserOptions options)
    : options_(std::move(options)), secret_(platform::random_hex(16)) {}

BrowserHost::~BrowserHost() = default;

int BrowserHost::run(HostedApplication& app) {
  auto listening = platform::TcpListener::listen_loopback(options_.port);
  if (!listening) {
    std::fprintf(stderr, "cannot listen on 127.0.0.1:%u: %s\n", options_.port,
                 listening.error().c_str());
    return 1;
  }
  platform::TcpListener* listener = listening.value().get();
  port_ = listener->port();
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
  if (options_.open_browser) open_in_browser(url);

  while (auto connection = listener->accept()) {
    std::lock_guard lock(mutex_);
    platform::TcpConnection* raw = connection.release();
    connections_.insert(raw);
    std::thread([this, &app, raw] {
      serve_connection(app, *raw);
      std::lock_guard done(mutex_);
      connections_.erase(raw);
      delete raw;
      changed_.notify_all();
    }).detach();
  }

  // Wind down: end the event streams and any idle connection, then wait for the threads.
  std::unique_lock lock(mutex_);
  for (Subscriber& subscriber : subscribers_) subscriber.closed = true;
  for (platform::TcpConnection* connection : connections_) connection->shutdown();
  changed_.notify_all();
  changed_.wait(lock, [this] { return connections_.empty(); });
  const int code = exit_code_.value_or(0);
  lock.unlock();
  app.on_exit();
  return code;
}

void BrowserHost::serve_connection(HostedApplication& app, platform::TcpConnection& connection) {
  HttpRequest request;
  switch (read_request(connection, request, kMaxBody)) {
    case ReadResult::kOk:
      break;
    case ReadResult::kClosed:
      return;
    case ReadResult::kMalformed:
      return send_error(connection, 400);
    case ReadResult::kTooLarge:
      return send_error(connection, 413);
  }
  if (!host_allowed(request)) return send_error(connection, 403);

  if (request.path == "/bridge/invoke" || request.path == "/bridge/events") {
    const bool invoke_route = request.path == "/bridge/invoke";
    if (request.method != (invoke_route ? "POST" : "GET")) return send_error(connection, 405);
    if (!origin_allowed(request) || !secret_presented(request)) {
      return send_error(connection, 403);
    }
    if (!invoke_route) return serve_events(connection);
    int status = 200;
    std::string body = invoke(app, request, status);
    return send(connection, status, "application/json; charset=utf-8", body);
  }

  if (request.method != "GET" && request.method != "HEAD") return send_error(connection, 405);
  const std::string name = request.path == "/" ? "index.html" : request.path.substr(1);
  std::string body;
  std::string_view type;
  std::string extra;
  if (name == "host.js") {
    body = host_global_script("browser");
    type = "text/javascript; charset=utf-8";
  } else if (const PageFile* file = find_page_file(name)) {
    type = file->mime;
    if (accepts_brotli(request)) {
      body.assign(reinterpret_cast<const char*>(file->brotli.data()), file->brotli.size());
      extra = "Content-Encoding: br\r\nVary: Accept-Encoding\r\n";
    } else if (auto plain = decompress(*file)) {
      body = std::move(*plain);
    } else {
      return send_error(connection, 500);
    }
  } else {
    return send_error(connection, 404);
  }
  if (request.method == "HEAD") {
    connection.write_all(response_head(200, type, body.size(), extra));
    return;
  }
  send(connection, 200, type, body, extra);
}

std::string BrowserHost::invoke(HostedApplication& app, const HttpRequest& request, int& status) {
  Json call = Json::parse(request.body, nullptr, false);
  auto cmd = call.is_object() ? call.find("cmd") : call.end();
  auto args = call.is_object() ? call.find("args") : call.end();
  if (!call.is_object() || cmd == call.end() || !cmd->is_string() ||
      (args != call.end() && !args->is_object() && !args->is_null())) {
    status = 400;
    return to_json_text(Json{{"err",
                              "malformed bridge request: expected {\"cmd\": string, "
                              "\"args\": object}"}});
  }
  std::promise<Reply> promise;
  std::future<Reply> reply = promise.get_future();
  app.dispatcher().invoke(cmd->get<std::string>(),
                          args == call.end() || args->is_null() ? Json::object() : *args,
                          [&promise](const Reply& r) { promise.set_value(r); });
  const Reply result = reply.get();
  return to_json_text(result.is_ok() ? Json{{"ok", result.value()}}
                                     : Json{{"err", result.error_text()}});
}

void BrowserHost::serve_events(platform::TcpConnection& connection) {
  std::unique_lock lock(mutex_);
  Subscriber& me = subscribers_.emplace_back();
  if (exit_code_) me.closed = true;
  lock.unlock();
  bool alive = connection.write_all(
      "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-store\r\n"
      "X-Content-Type-Options: nosniff\r\nConnection: keep-alive\r\n\r\n: connected\n\n");
  lock.lock();
  while (alive && !me.closed) {
    if (me.pending.empty() &&
        !changed_.wait_for(lock, kKeepAlive, [&me] { return me.closed || !me.pending.empty(); })) {
      lock.unlock();
      // A quiet stream still writes now and then, so a page that went away is noticed.
      alive = connection.write_all(": keep-alive\n\n");
      lock.lock();
      continue;
    }
    std::string frames;
    while (!me.pending.empty()) {
      frames += me.pending.front();
      me.pending.pop_front();
    }
    lock.unlock();
    alive = frames.empty() || connection.write_all(frames);
    lock.lock();
  }
  subscribers_.remove_if([&me](const Subscriber& s) { return &s == &me; });
}

void BrowserHost::broadcast(std::string frame) {
  std::lock_guard lock(mutex_);
  for (Subscriber& subscriber : subscribers_) subscriber.pending.push_back(frame);
  changed_.notify_all();
}

void BrowserHost::emit(std::string_view event, const Json& payload) {
  broadcast("event: " + std::string(event) + "\ndata: " + to_json_text(payload) + "\n\n");
}

void BrowserHost::send_channel_message(std::string_view channel_id, const Json& message) {
  Json data;
  data["id"] = channel_id;
  data["message"] = message;
  emit("channel", data);
}

bool BrowserHost::show_main_window(bool) { return false; }

void BrowserHost::exit_application(int code) {
  std::lock_guard lock(mutex_);
  if (!exit_code_) exit_code_ = code;
  if (listener_) listener_->close();
}

bool BrowserHost::host_allowed(const HttpRequest& request) const {
  // Names that only ever resolve to this machine: a page of another site cannot reach the
  // bridge by rebinding its own name to 127.0.0.1.
  const std::string port = ":" + std::to_string(port_);
  const std::string host = request.header("host");
  return host == "127.0.0.1" + port || host == "localhost" + port;
}

bool BrowserHost::origin_allowed(const HttpRequest& request) const {
  const std::string origin = request.header("origin");
  if (origin.empty()) return true;  // not a cross-site browser request
  return origin == "http://" + request.header("host");
}

bool BrowserHost::secret_presented(const HttpRequest& request) const {
  std::string presented = request.header("x-vastmere-bridge");
  // EventSource cannot set headers, so the event stream may carry it in the query.
  if (presented.empty() && request.path == "/bridge/events") {
    presented = query_param(request.query, "k").value_or("");
  }
  return same_text(presented, secret_);
}

}  // namespace vastmere::host
