// An HTTP/1.1 server on 127.0.0.1 that answers each path with a scripted response, for
// tests of the HTTP clients (the updater, the feedback sender). One request per
// connection, one thread per connection; every request is recorded. route() and
// requests() may be called from any thread while the server runs.
#pragma once

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "core/http_reason.h"
#include "platform/tcp.h"

namespace vastmere::testing {

struct ScriptedResponse {
  static constexpr std::size_t kWholeBody = static_cast<std::size_t>(-1);

  int status = 200;  // 0: close the connection without answering
  std::string body{};
  std::vector<std::pair<std::string, std::string>> headers{};  // extra ones, e.g. Location
  bool send_length = true;  // false: no Content-Length, the close ends the body
  // Sends only this many body bytes, then closes; Content-Length still states the whole
  // body, so the client sees a truncated download.
  std::size_t cut_after = kWholeBody;
  std::chrono::milliseconds delay{0};  // before anything is sent, after the request is read
};

class ScriptedHttpServer {
 public:
  struct Request {
    std::string method;
    std::string target;                          // as sent, with the query
    std::string path;                            // without the query
    std::map<std::string, std::string> headers;  // names lower-cased
    std::string body;
  };

  ScriptedHttpServer() {
    auto listener = platform::TcpListener::listen_loopback(0);
    if (!listener) throw std::runtime_error("scripted server: " + listener.error());
    listener_ = std::move(listener.value());
    accept_thread_ = std::thread([this] { accept_loop(); });
  }

  ScriptedHttpServer(const ScriptedHttpServer&) = delete;
  ScriptedHttpServer& operator=(const ScriptedHttpServer&) = delete;

  // Ends every connection at once: a blocked read or write fails, a delay is cut short.
  ~ScriptedHttpServer() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      for (platform::TcpConnection* connection : open_) connection->shutdown();
    }
    wake_.notify_all();
    listener_->close();
    accept_thread_.join();
    for (Worker& worker : workers_) worker.thread.join();
  }

  std::uint16_t port() const { return listener_->port(); }
  std::string url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port()) + std::string(path);
  }

  // Replaces any earlier script for `path` (matched exactly, without the query).
  void route(std::string path, ScriptedResponse response) {
    std::lock_guard lock(mutex_);
    routes_[std::move(path)] = std::make_shared<const ScriptedResponse>(std::move(response));
  }

  // Every complete request so far, in the order they were read. A request is recorded
  // before its response is sent, so it is here once the client has its answer.
  std::vector<Request> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  static constexpr std::size_t kMaxHead = 64 * 1024;
  static constexpr std::size_t kMaxBody = 256 * 1024 * 1024;
  // A client that goes quiet this long is given up on, so no thread waits forever.
  static constexpr int kQuietMs = 10'000;

  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };

  void accept_loop() {
    while (auto connection = listener_->accept()) {
      // Join finished workers here so that a long test does not pile up threads.
      std::erase_if(workers_, [](Worker& worker) {
        if (!worker.done->load()) return false;
        worker.thread.join();
        return true;
      });
      auto done = std::make_shared<std::atomic<bool>>(false);
      std::thread thread([this, done, owned = std::move(connection)] {
        serve(*owned);
        done->store(true);
      });
      workers_.push_back({std::move(thread), std::move(done)});
    }
  }

  void serve(platform::TcpConnection& connection) {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
      open_.insert(&connection);
    }
    answer(connection);
    std::lock_guard lock(mutex_);
    open_.erase(&connection);
  }

  void answer(platform::TcpConnection& connection) {
    std::string data;
    const auto head_end = read_head(connection, data);
    if (head_end == std::string::npos) return;
    Request request;
    std::size_t length = 0;
    if (!parse_head(std::string_view(data).substr(0, head_end), request, length)) {
      finish(connection, head_text(400, false, 0, {}) + "\r\n");
      return;
    }
    // A client that asks waits for the interim reply before it sends the body.
    const auto expect = request.headers.find("expect");
    if (expect != request.headers.end() && expect->second == "100-continue" &&
        data.size() == head_end + 4 && length > 0 &&
        !connection.write_all("HTTP/1.1 100 Continue\r\n\r\n")) {
      return;
    }
    request.body = data.substr(head_end + 4);
    if (!read_body(connection, request.body, length)) return;

    std::shared_ptr<const ScriptedResponse> response;
    {
      std::unique_lock lock(mutex_);
      requests_.push_back(request);
      const auto found = routes_.find(request.path);
      if (found != routes_.end()) response = found->second;
      if (response && response->delay.count() > 0 &&
          wake_.wait_for(lock, response->delay, [this] { return stopping_; })) {
        return;
      }
    }
    if (!response) {
      static const auto not_found =
          std::make_shared<const ScriptedResponse>(ScriptedResponse{.status = 404});
      response = not_found;
    }
    if (response->status == 0) return;

    const std::string_view body = response->body;
    const std::string_view sent =
        request.method == "HEAD" ? std::string_view() : body.substr(0, response->cut_after);
    const std::string head =
        head_text(response->status, response->send_length, body.size(), response->headers);
    if (!connection.write_all(head + "\r\n")) return;
    if (!connection.write_all(sent)) return;
    finish(connection, {});
  }

  // Reads up to the blank line; returns where it starts, npos when the client gave up.
  static std::size_t read_head(platform::TcpConnection& connection, std::string& data) {
    char buf[16 * 1024];
    for (;;) {
      const auto end = data.find("\r\n\r\n");
      if (end != std::string::npos) return end;
      if (data.size() > kMaxHead) return std::string::npos;
      const auto got = connection.read_some(buf, sizeof buf, kQuietMs);
      if (!got || *got == 0) return std::string::npos;
      data.append(buf, *got);
    }
  }

  static bool read_body(platform::TcpConnection& connection, std::string& body,
                        std::size_t length) {
    char buf[64 * 1024];
    while (body.size() < length) {
      const auto got =
          connection.read_some(buf, std::min(sizeof buf, length - body.size()), kQuietMs);
      if (!got || *got == 0) return false;
      body.append(buf, *got);
    }
    body.resize(length);  // bytes past the body would be a second request, which we ignore
    return true;
  }

  static bool parse_head(std::string_view head, Request& request, std::size_t& length) {
    auto line_end = head.find("\r\n");
    const std::string_view line = head.substr(0, line_end);
    const auto space1 = line.find(' ');
    const auto space2 = line.rfind(' ');
    if (space1 == std::string_view::npos || space2 == space1 ||
        !line.substr(space2 + 1).starts_with("HTTP/1.")) {
      return false;
    }
    request.method = line.substr(0, space1);
    request.target = line.substr(space1 + 1, space2 - space1 - 1);
    request.path = request.target.substr(0, request.target.find('?'));
    while (line_end != std::string_view::npos) {
      const auto start = line_end + 2;
      line_end = head.find("\r\n", start);
      const std::string_view field = head.substr(start, line_end - start);
      const auto colon = field.find(':');
      if (colon == std::string_view::npos || colon == 0) return false;
      std::string name(field.substr(0, colon));
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      std::string_view value = field.substr(colon + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
        value.remove_prefix(1);
      }
      while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) {
        value.remove_suffix(1);
      }
      std::string& kept = request.headers[name];
      kept += (kept.empty() ? "" : ", ") + std::string(value);
    }
    // Chunked request bodies are not read here; a 400 says so rather than an empty body.
    if (request.headers.contains("transfer-encoding")) return false;
    const auto declared = request.headers.find("content-length");
    if (declared == request.headers.end()) return true;
    const std::string& digits = declared->second;
    if (digits.empty() || digits.size() > 12 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return false;
    }
    length = std::stoull(digits);
    return length <= kMaxBody;
  }

  static std::string head_text(int status, bool send_length, std::size_t length,
                               const std::vector<std::pair<std::string, std::string>>& extra) {
    std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reason(status) + "\r\n";
    if (send_length) head += "Content-Length: " + std::to_string(length) + "\r\n";
    head += "Connection: close\r\n";
    for (const auto& [name, value] : extra) head += name + ": " + value + "\r\n";
    return head;
  }

  // Clients read the status code, not the phrase: ours where we have one.
  static std::string reason(int status) {
    const std::string_view phrase = http_reason_phrase(status);
    return phrase.empty() ? "Scripted" : std::string(phrase);
  }

  // Ends our side first and waits for the client's close: closing with its bytes still
  // unread would reset the connection and could cost the client the tail of the reply.
  static void finish(platform::TcpConnection& connection, std::string_view last) {
    if (!last.empty() && !connection.write_all(last)) return;
    connection.shutdown_write();
    char buf[4096];
    for (;;) {
      const auto got = connection.read_some(buf, sizeof buf, 2'000);
      if (!got || *got == 0) return;
    }
  }

  // Constant after construction.
  std::unique_ptr<platform::TcpListener> listener_;
  std::thread accept_thread_;
  std::vector<Worker> workers_;  // only the accept thread, then the destructor

  // Guarded by mutex_.
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::set<platform::TcpConnection*> open_;
  std::map<std::string, std::shared_ptr<const ScriptedResponse>, std::less<>> routes_;
  std::vector<Request> requests_;
};

}  // namespace vastmere::testing
