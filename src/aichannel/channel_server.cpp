/*
 * Runs the channel's loopback HTTP service with one loop thread that owns every connection and a
 * WorkQueue that produces the replies. A connection goes from reading to answering (a worker holds
 * its request), then to writing, then to draining, and is then closed. Refusals and malformed
 * heads skip the worker and go straight to writing. Workers hand back (id, reply) pairs under
 * answers_mutex and wake the poller. The loop delivers each pair by id, so a reply for a
 * connection that has since closed is dropped. The poll timeout follows the nearest deadline or
 * the end of an accept pause.
 */
#include "aichannel/channel_server.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "aichannel/channel_reply.h"
#include "aichannel/channel_request.h"
#include "aichannel/channel_routes.h"
#include "core/thread_start.h"
#include "core/work_queue.h"
#include "platform/tcp.h"

namespace vastmere::aichannel {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// After the reply: what the peer still sends is read and dropped for a moment, so that
// closing does not reset the connection before the peer has read the reply.
constexpr auto kDrainTime = 1s;
// A peer that sends more than this after the reply is closed at once rather than drained for the
// full kDrainTime.
constexpr std::size_t kMaxDrained = 64 * 1024;
// Caps accepts per wakeup so a burst of new clients does not delay the connections already open.
constexpr int kAcceptsPerRound = 64;

// kAnswering has no deadline and is watched for neither reading nor writing, since the worker's
// time is not bounded here.
enum class Phase { kReading, kAnswering, kWriting, kDraining };

struct Connection {
  std::uint64_t id = 0;
  std::unique_ptr<platform::TcpConnection> socket;
  Phase phase = Phase::kReading;
  bool closed = false;
  Clock::time_point deadline;
  ChannelRequestReader reader;
  bool in_body = false;  // the head was admitted; the body is coming
  std::string out;
  // Bytes of out already written; a partial write resumes from here.
  std::size_t sent = 0;
  // Bytes discarded while draining, compared with kMaxDrained.
  std::size_t drained = 0;
};

}  // namespace

struct ChannelServer::Impl {
  AiChannelState& state;
  ScanSource& scans;
  HostServices& host;
  ChannelLimits limits;
  std::unique_ptr<platform::TcpListener> listener;
  std::unique_ptr<platform::TcpPoller> poller;
  // Set by the destructor and read by the loop at the top of each round.
  std::atomic<bool> stopping{false};
  std::optional<std::thread> loop;
  std::unique_ptr<WorkQueue> workers;

  std::vector<std::unique_ptr<Connection>> open;  // loop thread only
  // Mirrors open for lookup by id. Entries are erased in the same pass that removes closed
  // connections, so a pointer found here is always still owned by open.
  std::unordered_map<std::uint64_t, Connection*> by_id;
  std::uint64_t next_id = 1;
  // Starts at the clock's epoch, so accepting is allowed from the first round.
  Clock::time_point accept_paused_until;

  std::mutex answers_mutex;
  std::vector<std::pair<std::uint64_t, std::string>> answers;  // guarded by answers_mutex

  Impl(AiChannelState& s, ScanSource& sc, HostServices& h, ChannelLimits l)
      : state(s), scans(sc), host(h), limits(l) {}

  void serve();
  void take_answers(Clock::time_point now);
  void accept_waiting(Clock::time_point now);
  bool evict_oldest_reader();
  void on_readable(Connection& c, Clock::time_point now);
  void on_writable(Connection& c, Clock::time_point now);
  void on_deadline(Connection& c, Clock::time_point now);
  void advance(Connection& c, ChannelRequestReader::Status status, Clock::time_point now);
  void reply_now(Connection& c, std::string text, Clock::time_point now);
  void answer(Connection& c);
  void close(Connection& c);
};

ChannelServer::ChannelServer(AiChannelState& state, ScanSource& scans, HostServices& host,
                             ChannelLimits limits)
    : impl_(std::make_unique<Impl>(state, scans, host, limits)) {}

// The order matters: set stopping, wake the poller so a blocked wait returns, join the loop, and
// only then drain the workers. A task that is still finishing can then still call poller->wake(),
// because the poller outlives the workers.
ChannelServer::~ChannelServer() {
  impl_->stopping = true;
  if (impl_->poller) impl_->poller->wake();
  if (impl_->loop && impl_->loop->joinable()) impl_->loop->join();
  impl_->workers.reset();  // runs what is queued; its answers go nowhere
}

// The poller comes first because the loop thread needs it. The port is stored in the state only
// after the thread has started. Any failed step returns false.
bool ChannelServer::start() {
  Impl& s = *impl_;
  auto poller = platform::TcpPoller::create();
  if (!poller) return false;
  s.poller = std::move(poller.value());
  auto listening = platform::TcpListener::listen_loopback(s.limits.port);
  // Port 0 asks the system for any free port when the preferred one cannot be bound.
  if (!listening) listening = platform::TcpListener::listen_loopback(0);
  if (!listening) return false;
  s.listener = std::move(listening.value());
  s.workers = std::make_unique<WorkQueue>(s.limits.workers);
  s.loop = start_joinable_thread([&s] { s.serve(); });
  if (!s.loop) return false;
  s.state.port = s.listener->port();
  std::fprintf(stderr, "[vastmere] AI channel listening on local port %u\n",
               static_cast<unsigned>(s.listener->port()));
  std::fflush(stderr);
  return true;
}

// Each round delivers finished answers, expires deadlines, drops closed connections, builds the
// watches, waits until the nearest deadline, then handles socket events and accepts.
void ChannelServer::Impl::serve() {
  std::vector<platform::TcpPoller::Watch> watches;
  while (!stopping) {
    Clock::time_point now = Clock::now();
    take_answers(now);
    for (auto& c : open) {
      if (!c->closed && c->phase != Phase::kAnswering && c->deadline <= now) on_deadline(*c, now);
    }
    // Closed connections leave open only here, after this round's events are handled.
    std::erase_if(open, [this](const auto& c) {
      if (c->closed) by_id.erase(c->id);
      return c->closed;
    });

    Clock::time_point wake_at = Clock::time_point::max();
    watches.clear();
    for (auto& c : open) {
      // A draining connection is still read so its leftover bytes can be discarded.
      const bool reading = c->phase == Phase::kReading || c->phase == Phase::kDraining;
      const bool writing = c->phase == Phase::kWriting;
      watches.push_back({c->socket.get(), reading, writing});
      if (c->phase != Phase::kAnswering) wake_at = std::min(wake_at, c->deadline);
    }
    const bool accepting = now >= accept_paused_until;
    if (!accepting) wake_at = std::min(wake_at, accept_paused_until);
    // -1 waits with no timeout; this happens only when no connection has a deadline and accepting
    // is not paused.
    int timeout_ms = -1;
    if (wake_at != Clock::time_point::max()) {
      // Rounding up keeps the wait from ending just before the deadline. For example, 0.4 ms left
      // becomes 1 ms rather than 0, which avoids a busy loop. The clamp turns a deadline already
      // past into 0 and caps the wait at 60 s.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(wake_at - now).count();
      timeout_ms = static_cast<int>(std::clamp<long long>(left, 0, 60'000));
    }
    // While accepting is paused, the listener is left out of the wait.
    const bool listener_ready =
        poller->wait(accepting ? listener.get() : nullptr, watches, timeout_ms);

    now = Clock::now();
    // `open` only grows below, after the watches are used, so the indexes still match.
    for (std::size_t i = 0; i < watches.size(); ++i) {
      Connection& c = *open[i];
      if (watches[i].writable && !c.closed) on_writable(c, now);
      if (watches[i].readable && !c.closed) on_readable(c, now);
    }
    if (listener_ready) accept_waiting(now);
  }
  for (auto& c : open) close(*c);
  open.clear();
  by_id.clear();
}

// The list is swapped out under the lock, so workers are blocked only for the swap and replies are
// written outside it. An id that is no longer in by_id drops its text.
void ChannelServer::Impl::take_answers(Clock::time_point now) {
  std::vector<std::pair<std::uint64_t, std::string>> ready;
  {
    std::lock_guard lock(answers_mutex);
    ready.swap(answers);
  }
  for (auto& [id, text] : ready) {
    const auto found = by_id.find(id);
    if (found != by_id.end() && !found->second->closed)
      reply_now(*found->second, std::move(text), now);
  }
}

void ChannelServer::Impl::accept_waiting(Clock::time_point now) {
  for (int taken = 0; taken < kAcceptsPerRound; ++taken) {
    auto next = listener->accept_now();
    // This is the only case that can pause accepting; the pause lasts until now + 100 ms.
    if (next.status == platform::TcpListener::AcceptStatus::kOutOfDescriptors) {
      // Room comes from the client that has been sending longest; with none, wait a
      // moment rather than spin on a full descriptor table.
      if (!evict_oldest_reader()) accept_paused_until = now + 100ms;
      return;
    }
    // Would-block or any other accept failure ends this round.
    if (next.status != platform::TcpListener::AcceptStatus::kAccepted) return;
    auto c = std::make_unique<Connection>();
    c->id = next_id++;
    c->socket = std::move(next.connection);
    // The request deadline runs from accept and covers the whole request, head and body.
    c->deadline = now + limits.request_deadline;
    by_id.emplace(c->id, c.get());
    open.push_back(std::move(c));
    // open is in accept order and the newcomer is reading, so when no older connection is still
    // reading, the newcomer itself is closed.
    if (open.size() > limits.max_connections) evict_oldest_reader();
  }
}

// Connections that are receiving a body are still kReading and can be evicted. A closed connection
// stays in open until the next erase pass, so the closed check skips it.
bool ChannelServer::Impl::evict_oldest_reader() {
  for (auto& c : open) {
    if (!c->closed && c->phase == Phase::kReading) {
      close(*c);
      return true;
    }
  }
  return false;
}

void ChannelServer::Impl::on_readable(Connection& c, Clock::time_point now) {
  // One buffer per thread, reused across calls; only the loop thread reads sockets.
  static thread_local std::string buffer(kReadChunk, '\0');
  // A few chunks at a time, so that one fast sender cannot hold up the others.
  for (int round = 0; round < 4 && !c.closed; ++round) {
    // advance may have moved the connection to writing or answering partway through, which ends
    // the reads.
    if (c.phase != Phase::kReading && c.phase != Phase::kDraining) return;
    const platform::IoResult got = c.socket->read_now(buffer.data(), buffer.size());
    if (got.status == platform::IoStatus::kWouldBlock) return;
    // A read error and end of stream are treated alike.
    if (got.status != platform::IoStatus::kDone || got.bytes == 0) {
      // The peer stopped sending: a request whose head is complete goes on with the body
      // that arrived; anything less gets no reply.
      if (c.phase == Phase::kReading && c.in_body) return answer(c);
      return close(c);
    }
    if (c.phase == Phase::kDraining) {
      c.drained += got.bytes;
      if (c.drained > kMaxDrained) return close(c);
      continue;
    }
    advance(c, c.reader.feed(std::string_view(buffer.data(), got.bytes)), now);
  }
}

// A status can lead straight to another: begin_body may return kComplete at once. For example,
// with Content-Length 0, or a body that already arrived with the head's last read, the request
// goes to a worker within the same read.
void ChannelServer::Impl::advance(Connection& c, ChannelRequestReader::Status status,
                                  Clock::time_point now) {
  using Status = ChannelRequestReader::Status;
  switch (status) {
    case Status::kNeedMore:
      return;
    case Status::kHeadTooLarge:
      return reply_now(c, error_reply(431, R"({"error":"header too large"})"), now);
    case Status::kMalformed:
      return reply_now(c, error_reply(400, R"({"error":"bad request"})"), now);
    case Status::kHeadComplete:
      // Refusals are judged on the head alone, so a refused body is never collected.
      if (auto refused = refusal(state, c.reader.request()))
        return reply_now(c, std::move(*refused), now);
      c.in_body = true;
      return advance(c, c.reader.begin_body(declared_body_length(c.reader.request())), now);
    case Status::kComplete:
      return answer(c);
  }
}

// The reader moves into shared ownership with the task. The connection keeps only a moved-from
// reader, which is not fed again because the phase is now kAnswering.
void ChannelServer::Impl::answer(Connection& c) {
  c.phase = Phase::kAnswering;
  const std::uint64_t id = c.id;
  // The request moves to the worker; the connection stays with the loop.
  auto request = std::make_shared<ChannelRequestReader>(std::move(c.reader));
  workers->post([this, id, request] {
    std::string text = answer_request(state, scans, host, request->request(), request->body());
    {
      std::lock_guard lock(answers_mutex);
      answers.emplace_back(id, std::move(text));
    }
    // Wakes the loop's wait so take_answers delivers the reply without waiting for a timeout.
    poller->wake();
  });
}

// The deadline restarts as the send deadline. The first write is tried at once, so a reply that
// fits the socket buffer needs no extra poll round.
void ChannelServer::Impl::reply_now(Connection& c, std::string text, Clock::time_point now) {
  c.out = std::move(text);
  c.sent = 0;
  c.phase = Phase::kWriting;
  c.deadline = now + limits.send_deadline;
  on_writable(c, now);
}

// Partial writes advance sent, and would-block waits for the next writable event. Once everything
// is sent, out's memory is released, the write side is shut so the peer sees the end, and draining
// starts with its own deadline.
void ChannelServer::Impl::on_writable(Connection& c, Clock::time_point now) {
  if (c.phase != Phase::kWriting) return;
  while (c.sent < c.out.size()) {
    const platform::IoResult put = c.socket->write_now(std::string_view(c.out).substr(c.sent));
    if (put.status == platform::IoStatus::kWouldBlock) return;
    if (put.status != platform::IoStatus::kDone) return close(c);
    c.sent += put.bytes;
  }
  std::string().swap(c.out);
  c.socket->shutdown_write();
  c.phase = Phase::kDraining;
  c.deadline = now + kDrainTime;
}

// The request deadline covers the whole request; for writing and draining connections, reaching
// their deadline just closes them.
void ChannelServer::Impl::on_deadline(Connection& c, Clock::time_point) {
  // A head still incomplete gets no reply; a body cut short is answered with what came.
  if (c.phase == Phase::kReading && c.in_body) return answer(c);
  close(c);
}

// Safe to call again. Resetting the socket closes it, but the Connection stays in open until
// serve's erase pass, so the watch indexes in that round stay valid.
void ChannelServer::Impl::close(Connection& c) {
  if (c.closed) return;
  c.closed = true;
  c.socket.reset();
}

}  // namespace vastmere::aichannel
