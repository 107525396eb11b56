/*
 * Runs a scan from the command line. run_scan_command_line reads flags and roots, starts a scan
 * with a CommandLineHost in place of a page, and blocks until the session's "scan-finished" event.
 * The walker's record batches go to take, which prints JSON lines when asked and keeps the totals
 * of each root's finished record, keyed by the roots named in "scan-started". mutex_ guards that
 * data between the scan's threads and the waiting thread. At the end it prints the message, the
 * totals and the elapsed time, and exits with 0 only when the status is "completed".
 */
#include "app/scan_command_line.h"

#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>

#include "core/number_text.h"
#include "platform/terminal.h"
#include "scan/scan_session.h"

namespace vastmere {
namespace {

constexpr const char* kUsage =
    "usage: vastmere scan ROOT... [--incremental] [--polite] [--json]\n"
    "  --incremental  reuse unchanged directories from the previous scan\n"
    "  --polite       pace the walk and run at background priority, as the window does\n"
    "  --json         print every record as one JSON line instead of the totals\n";

// Receives the session's events in place of a page.
class CommandLineHost : public HostServices {
 public:
  CommandLineHost(scan::ScanState& state, bool json, bool live)
      : state_(state), json_(json), live_(live) {}

  // The walk's records, straight from the walker: JSON is built only when printed.
  void take(std::vector<scan::ScanEntry>&& batch) {
    std::lock_guard lock(mutex_);
    for (const scan::ScanEntry& record : batch) {
      if (json_) {
        std::string line = to_json_text(scan::to_json(record));
        line.push_back('\n');
        std::fwrite(line.data(), 1, line.size(), stdout);
      }
      // Only a root's own finished, unsummarized directory record counts, so each root is summed
      // once; a later record for the same root replaces the earlier one.
      if (record.done && !record.file && !record.summarized && roots_.contains(record.path)) {
        root_totals_[record.path] = {record.size, record.al};
      }
    }
  }

  void emit(std::string_view event, const Json& payload) override {
    // "\r" and "\033[K" rewrite the same stderr line on each update, only when live.
    if (event == "scan-progress" && live_) {
      const Json& progress = payload["progress"];
      std::fprintf(
          stderr, "\r\033[K%s · %llu files · %llu directories · %llus",
          format_bytes(progress["bytesScanned"].get<std::uint64_t>()).c_str(),
          static_cast<unsigned long long>(progress["filesVisited"].get<std::uint64_t>()),
          static_cast<unsigned long long>(progress["directoriesVisited"].get<std::uint64_t>()),
          static_cast<unsigned long long>(progress["elapsedSeconds"].get<std::uint64_t>()));
    } else if (event == "scan-started") {
      std::lock_guard lock(mutex_);
      for (const Json& root : payload["roots"]) roots_[root.get<std::string>()] = true;
    } else if (event == "scan-finished") {
      std::lock_guard lock(mutex_);
      // message_ is set under the lock before notifying, so the waiting predicate sees it.
      message_ = payload.get<std::string>();
      finished_.notify_all();
    }
  }
  void send_channel_message(std::string_view, const Json&) override {}
  bool show_main_window(bool) override { return false; }
  // A termination request stops the scan; its closing message still comes.
  void exit_application(int) override { scan::stop_scan(state_); }

  std::string wait_for_message() {
    std::unique_lock lock(mutex_);
    // The predicate also covers a finish that arrived before the wait began.
    finished_.wait(lock, [this] { return message_.has_value(); });
    return *message_;
  }
  scan::DirTotals totals() {
    std::lock_guard lock(mutex_);
    scan::DirTotals sum;
    for (const auto& [root, totals] : root_totals_) {
      sum.size += totals.size;
      sum.al += totals.al;
    }
    return sum;
  }

 private:
  scan::ScanState& state_;
  const bool json_;
  const bool live_;
  std::mutex mutex_;
  std::condition_variable finished_;
  // Used as a set of root paths; the bool is always true.
  std::map<std::string, bool> roots_;                   // guarded by mutex_
  std::map<std::string, scan::DirTotals> root_totals_;  // guarded by mutex_
  std::optional<std::string> message_;                  // guarded by mutex_
};

}  // namespace

int run_scan_command_line(const std::vector<std::string>& args,
                          std::atomic<HostServices*>& running) {
  std::vector<std::string> roots;
  bool incremental = false, polite = false, json = false;
  for (const std::string& arg : args) {
    if (arg == "--incremental") {
      incremental = true;
    } else if (arg == "--polite") {
      polite = true;
    } else if (arg == "--json") {
      json = true;
    } else if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (arg.starts_with("-")) {
      // Roots are absolute, so nothing that starts with "-" is one.
      std::fprintf(stderr, "unknown option: %s\n%s", arg.c_str(), kUsage);
      return 2;
    } else {
      roots.push_back(arg);
    }
  }

  if (roots.empty()) {
    std::fprintf(stderr, "missing ROOT\n%s", kUsage);
    return 2;
  }

  // The tables of a large walk take as long to free as a good part of the walk; they go
  // with the process instead (held by a static, so leak checkers still see them).
  static scan::ScanState* const kept = new scan::ScanState;
  scan::ScanState& state = *kept;
  // Live progress only when records are not printed and stderr is a terminal.
  CommandLineHost host(state, json, !json && platform::stderr_is_terminal());
  scan::WalkPolicy policy;
  policy.paced = polite;
  policy.background = polite;
  // Taken before start_scan, so the elapsed time includes starting the session.
  const auto started = scan::Clock::now();
  // full is the opposite of --incremental, and the false marks the scan as not made by the AI.
  // Batches go to host.take.
  auto scan_id = scan::start_scan(
      state, host, roots, !incremental, false, policy,
      [&host](std::vector<scan::ScanEntry>&& batch) { host.take(std::move(batch)); });
  if (!scan_id) {
    std::fprintf(stderr, "%s\n", scan_id.error().c_str());
    return 1;
  }
  // Set only while waiting: a termination request then reaches exit_application, which stops the
  // scan, and the closing message still arrives.
  running = &host;
  const std::string message = host.wait_for_message();
  running = nullptr;
  const std::chrono::duration<double> elapsed = scan::Clock::now() - started;
  // The printed records are flushed before the summary, which goes to stderr in JSON mode.
  std::fflush(stdout);

  std::shared_ptr<scan::ScanProgress> progress;
  bool completed = false;
  {
    std::lock_guard lock(state.control_mutex);
    progress = state.control.progress;
    completed = state.control.status == "completed";
  }
  const Json figures = progress->to_json();
  // In JSON mode stdout carries the records only.
  FILE* out = json ? stderr : stdout;
  // Clears the live progress line.
  if (!json && platform::stderr_is_terminal()) std::fputs("\r\033[K", stderr);
  std::fprintf(out, "%s\n", message.c_str());
  if (!json) {
    const scan::DirTotals totals = host.totals();
    std::fprintf(out, "size         %llu bytes (%s)\n",
                 static_cast<unsigned long long>(totals.size), format_bytes(totals.size).c_str());
    std::fprintf(out, "allocated    %llu bytes (%s)\n", static_cast<unsigned long long>(totals.al),
                 format_bytes(totals.al).c_str());
    std::fprintf(out, "files        %llu\n",
                 static_cast<unsigned long long>(figures["filesVisited"].get<std::uint64_t>()));
    std::fprintf(
        out, "directories  %llu\n",
        static_cast<unsigned long long>(figures["directoriesVisited"].get<std::uint64_t>()));
  }
  std::fprintf(out, "elapsed      %s s\n", decimal_text(elapsed.count(), 3).c_str());
  // Any status other than "completed" exits with 130.
  return completed ? 0 : 130;
}

}  // namespace vastmere
