// Times the AI channel over real loopback sockets, as an assistant's client sees it: the
// table of channel_bench_tree.h (about 200 000 directories) recorded as a fresh completed
// scan, a ChannelServer on a free port, and one new connection per request with the whole
// reply read. Bench only; no test asserts a time.
//
// usage: channel_bench [directories]
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "aichannel/ai_channel_state.h"
#include "aichannel/channel_server.h"
#include "app/channel_scan_source.h"
#include "channel_bench_tree.h"
#include "core/host_services.h"
#include "platform/tcp.h"
#include "scan/scan_state.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using vastmere::platform::TcpConnection;

constexpr const char* kToken = "5f0c2a9e71d34b8c9a6e0d2f4b7c1e38";
constexpr int kTreeRuns = 50;
constexpr int kStatusThreads = 8;
constexpr auto kStatusTime = 5s;
constexpr int kIdleConnections = 500;  // half send nothing, half a part of a head
constexpr int kIdleProbes = 20;
// The probes are spread over 3 s, well inside the server's 10 s request deadline, so
// that every idle connection is still open when the last probe runs.
constexpr auto kIdleProbeGap = 150ms;

class NullHost final : public vastmere::HostServices {
 public:
  void emit(std::string_view, const vastmere::Json&) override {}
  void send_channel_message(std::string_view, const vastmere::Json&) override {}
  bool show_main_window(bool) override { return false; }
  void exit_application(int) override {}
};

double milliseconds_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::string get_request(const std::string& target) {
  return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Vastmere-Token: " + kToken +
         "\r\n\r\n";
}

struct Exchange {
  bool ok = false;  // connected, sent, read to the end, status 200
  int status = 0;
  std::string reply;
  double ms = 0;
};

// One request on a new connection; the reply is read until the server closes.
Exchange round_trip(std::uint16_t port, const std::string& request) {
  Exchange result;
  const auto start = Clock::now();
  auto connection = vastmere::platform::connect_loopback(port);
  if (!connection) return result;
  if (!(*connection)->write_all(request)) return result;
  char buf[64 * 1024];
  for (;;) {
    auto got = (*connection)->read_some(buf, sizeof buf, 30'000);
    if (!got) return result;
    if (*got == 0) break;
    result.reply.append(buf, *got);
  }
  result.ms = milliseconds_since(start);
  if (result.reply.size() > 12) result.status = std::atoi(result.reply.c_str() + 9);
  result.ok = result.status == 200;
  return result;
}

struct Summary {
  std::size_t count = 0;
  double median = 0;
  double p95 = 0;
  double max = 0;
};

Summary summarize(std::vector<double> times) {
  Summary s;
  s.count = times.size();
  if (times.empty()) return s;
  std::sort(times.begin(), times.end());
  const std::size_t n = times.size();
  s.median = n % 2 ? times[n / 2] : (times[n / 2 - 1] + times[n / 2]) / 2;
  // Nearest rank: the smallest time that at least 95 % of the requests did not exceed.
  s.p95 = times[static_cast<std::size_t>(std::ceil(0.95 * static_cast<double>(n))) - 1];
  s.max = times.back();
  return s;
}

void print_row(const char* what, const Summary& s, std::size_t bytes) {
  std::printf("%-34s %6zu %10.2f %10.2f %10.2f %12zu\n", what, s.count, s.median, s.p95, s.max,
              bytes);
}

// A connection that sends nothing (even numbers) or the start of a head and no more.
std::unique_ptr<TcpConnection> open_idle(std::uint16_t port, int number) {
  auto c = vastmere::platform::connect_loopback(port);
  if (!c) {
    std::fprintf(stderr, "idle connection %d: %s\n", number, c.error().c_str());
    return nullptr;
  }
  if (number % 2 == 1) (*c)->write_all("GET /api/status?path=/ HTTP/1.1\r\nHost: 127.0.0.1\r\n");
  return std::move(c.value());
}

bool raise_descriptor_limit(rlim_t wanted) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
  if (limit.rlim_cur >= wanted) return true;
  limit.rlim_cur = std::min(wanted, limit.rlim_max);
  return setrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur >= wanted;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t target = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 200000;
  // The idle connections, both their ends (client and server) in this one process.
  if (!raise_descriptor_limit(4096)) {
    std::fprintf(stderr, "cannot raise the descriptor limit to 4096\n");
    return 1;
  }

  vastmere::scan::ScanState scans;
  vastmere::bench::TreeMaker(scans, target).make();
  {
    std::lock_guard lock(scans.control_mutex);
    scans.control.scan_counter = 1;
    scans.control.status = "completed";
  }
  {
    std::lock_guard lock(scans.last_scan_mutex);
    scans.last_scan = vastmere::scan::LastScan{{"/"}, Clock::now(), true, false};
  }
  std::printf("%zu directories, %zu with large files\n", scans.dir_sizes.size(),
              scans.big_files.size());

  NullHost host;
  vastmere::ChannelScanSource source(scans, host);
  vastmere::aichannel::AiChannelState channel;
  channel.token = kToken;
  vastmere::aichannel::ChannelServer server(channel, source,
                                            vastmere::aichannel::ChannelLimits{.port = 0});
  if (!server.start()) {
    std::fprintf(stderr, "the channel could not listen\n");
    return 1;
  }
  const auto port = static_cast<std::uint16_t>(channel.port.load());
  int failures = 0;

  std::printf("\n%-34s %6s %10s %10s %10s %12s\n", "request", "n", "median ms", "p95 ms", "max ms",
              "reply bytes");

  // The first tree request after the table was filled builds the ordered index.
  {
    const Exchange first = round_trip(port, get_request("/api/tree?path=/&depth=3&min=0"));
    if (!first.ok) ++failures;
    print_row("tree / depth 3, first (index)", summarize({first.ms}), first.reply.size());
  }

  const struct {
    const char* what;
    const char* target;
  } tree_cases[] = {
      {"tree /home/user/projects depth 3", "/api/tree?path=/home/user/projects&depth=3&min=0"},
      {"tree /var/cache/apt-archives d 3", "/api/tree?path=/var/cache/apt-archives&depth=3&min=0"},
      {"tree / depth 3", "/api/tree?path=/&depth=3&min=0"},
      {"tree / depth 8", "/api/tree?path=/&depth=8&min=0"},
      {"tree / flat max 2000 (depth 3)", "/api/tree?path=/&flat=1&max=2000&min=0"},
  };
  for (const auto& c : tree_cases) {
    const std::string request = get_request(c.target);
    std::vector<double> times;
    std::size_t bytes = 0;
    for (int run = 0; run < kTreeRuns; ++run) {
      const Exchange e = round_trip(port, request);
      if (!e.ok) {
        ++failures;
        continue;
      }
      times.push_back(e.ms);
      bytes = e.reply.size();
    }
    print_row(c.what, summarize(times), bytes);
  }

  // Status: a few project directories in turn, every one ready from the details.
  std::vector<std::string> status_requests;
  for (int i = 0; i < 64; ++i) {
    status_requests.push_back(
        get_request("/api/status?path=/home/user/projects/p-" + std::to_string(i)));
  }
  std::size_t status_bytes = 0;
  {
    const Exchange check = round_trip(port, status_requests.front());
    status_bytes = check.reply.size();
    if (!check.ok || check.reply.find(R"("ready":true)") == std::string::npos ||
        check.reply.find(R"("source":"detail")") == std::string::npos) {
      std::fprintf(stderr, "status is not ready from the details:\n%s\n", check.reply.c_str());
      return 1;
    }
  }
  std::vector<std::vector<double>> per_thread(kStatusThreads);
  std::atomic<int> status_failures{0};
  const auto status_start = Clock::now();
  const auto status_end = status_start + kStatusTime;
  {
    std::vector<std::thread> clients;
    for (int t = 0; t < kStatusThreads; ++t) {
      clients.emplace_back([&, t] {
        for (std::size_t i = t; Clock::now() < status_end; ++i) {
          const Exchange e = round_trip(port, status_requests[i % status_requests.size()]);
          if (e.ok) {
            per_thread[t].push_back(e.ms);
          } else {
            ++status_failures;
          }
        }
      });
    }
    for (auto& c : clients) c.join();
  }
  const double status_seconds = milliseconds_since(status_start) / 1000;
  std::vector<double> status_times;
  for (const auto& times : per_thread) {
    status_times.insert(status_times.end(), times.begin(), times.end());
  }
  const Summary status = summarize(status_times);
  print_row("status, 8 clients for 5 s", status, status_bytes);
  failures += status_failures;

  // Idle connections: some silent, some stopped in the middle of a head without a token.
  // Opened with a short pause every 16, so that the server's loop gets the processor and
  // takes them from its listen queue (64) before that overflows.
  std::vector<std::unique_ptr<TcpConnection>> idle;
  const auto idle_start = Clock::now();
  for (int i = 0; i < kIdleConnections; ++i) {
    auto c = open_idle(port, i);
    if (!c) return 1;
    idle.push_back(std::move(c));
    if (i % 16 == 15) std::this_thread::sleep_for(1ms);
  }
  const double idle_open_ms = milliseconds_since(idle_start);
  std::vector<double> probe_times;
  std::size_t probe_bytes = 0;
  for (int probe = 0; probe < kIdleProbes; ++probe) {
    const Exchange e = round_trip(port, status_requests[probe % status_requests.size()]);
    if (e.ok) {
      probe_times.push_back(e.ms);
      probe_bytes = e.reply.size();
    } else {
      ++failures;
    }
    std::this_thread::sleep_for(kIdleProbeGap);
  }
  const double idle_window_ms = milliseconds_since(idle_start);
  // Nothing to read yet means the server still holds the connection open.
  int still_open = 0;
  for (auto& c : idle) {
    char byte;
    const auto got = c->read_some(&byte, 1, 0);
    if (!got && got.error() == "timed out") ++still_open;
  }
  idle.clear();
  print_row("status beside 500 idle", summarize(probe_times), probe_bytes);

  // The same 500 opened back to back by a client that never waits: what the listen queue
  // does with a burst when the server's loop does not get the processor in time.
  std::this_thread::sleep_for(200ms);  // the server closes the ones just dropped
  std::vector<double> burst_connects;
  for (int i = 0; i < kIdleConnections; ++i) {
    const auto start = Clock::now();
    auto c = open_idle(port, i);
    if (!c) return 1;
    burst_connects.push_back(milliseconds_since(start));
    idle.push_back(std::move(c));
  }
  idle.clear();
  const auto stalled = std::count_if(burst_connects.begin(), burst_connects.end(),
                                     [](double ms) { return ms >= 500; });
  print_row("connect, 500 back to back", summarize(burst_connects), 0);

  std::printf("\nstatus throughput: %.0f requests/s (%zu in %.2f s, %d clients)\n",
              static_cast<double>(status.count) / status_seconds, status.count, status_seconds,
              kStatusThreads);
  std::printf(
      "idle: %d connections opened in %.0f ms, %d still open after the probes (%.1f s after the "
      "first was opened)\n",
      kIdleConnections, idle_open_ms, still_open, idle_window_ms / 1000);
  std::printf("back to back: %td of %d connects waited 500 ms or more\n", stalled,
              kIdleConnections);
  std::printf("failed requests: %d\n", failures);
  return failures == 0 ? 0 : 1;
}
