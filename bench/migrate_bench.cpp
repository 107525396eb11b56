// Runs one migration to its end, as migrate_start does on its thread, and prints how long
// each stage took. Bench only. The stages come from the "migrate-update" events; the time
// spent in fsync and syncfs is counted as well, because the engine flushes groups of copies
// during the copy and the whole destination at the end of its verify stage, and the flush
// must be told apart from the verification itself.
//
// usage: migrate_bench SRC DEST_ROOT
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "core/host_services.h"
#include "migrate/migrate_engine.h"
#include "migrate/migrate_state.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

struct FlushTotals {
  double fsync_seconds = 0;
  long fsync_calls = 0;
  double syncfs_seconds = 0;
  long syncfs_calls = 0;
  double syncfs_in_verify = 0;  // the part of syncfs_seconds inside the verify stage
};
FlushTotals flushes;
std::string current_stage;

// Records when the stage changes; progress events within a stage only count.
class StageClock : public vastmere::HostServices {
 public:
  struct Mark {
    std::string stage;
    Clock::time_point at;
  };

  void emit(std::string_view event, const vastmere::Json& payload) override {
    if (event != "migrate-update") return;
    ++events_;
    std::string stage = payload.value("stage", "");
    if (marks_.empty() || marks_.back().stage != stage) {
      marks_.push_back({stage, Clock::now()});
    }
    current_stage = stage;
    message_ = payload.value("message", "");
    locked_ = payload.value("locked", std::vector<std::string>{});
  }
  void send_channel_message(std::string_view, const vastmere::Json&) override {}
  bool show_main_window(bool) override { return false; }
  void exit_application(int) override {}

  std::vector<Mark> marks_;
  long events_ = 0;
  std::string message_;
  std::vector<std::string> locked_;
};

}  // namespace

// The engine's flushes, timed on their way to the kernel: the program's own definitions
// take the place of the C library's for the statically linked engine.
extern "C" int fsync(int fd) {
  const auto start = Clock::now();
  const int result = static_cast<int>(::syscall(SYS_fsync, fd));
  flushes.fsync_seconds += seconds_between(start, Clock::now());
  ++flushes.fsync_calls;
  return result;
}
extern "C" int syncfs(int fd) {
  const auto start = Clock::now();
  const int result = static_cast<int>(::syscall(SYS_syncfs, fd));
  const double took = seconds_between(start, Clock::now());
  flushes.syncfs_seconds += took;
  if (current_stage == "verify") flushes.syncfs_in_verify += took;
  ++flushes.syncfs_calls;
  return result;
}

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: migrate_bench SRC DEST_ROOT\n");
    return 2;
  }
  StageClock host;
  vastmere::migrate::MigrateState state;
  const auto start = Clock::now();
  vastmere::migrate::run_migration(host, state, argv[1], argv[2]);
  const auto end = Clock::now();

  // The walk that counts the tree runs before the first event.
  std::printf("%-8s %8.3f s\n", "count",
              host.marks_.empty() ? seconds_between(start, end)
                                  : seconds_between(start, host.marks_.front().at));
  double verify_stage = 0;
  for (std::size_t i = 0; i < host.marks_.size(); ++i) {
    const auto& mark = host.marks_[i];
    const auto until = i + 1 < host.marks_.size() ? host.marks_[i + 1].at : end;
    const double took = seconds_between(mark.at, until);
    if (mark.stage == "verify") verify_stage = took;
    std::printf("%-8s %8.3f s\n", mark.stage.c_str(), took);
  }
  const double total = seconds_between(start, end);
  // The verify stage ends with one syncfs of the destination, before the switch begins.
  const double verifying = verify_stage - flushes.syncfs_in_verify;
  std::printf("total    %8.3f s\n", total);
  std::printf("fsync    %8.3f s in %ld calls (during the copy)\n", flushes.fsync_seconds,
              flushes.fsync_calls);
  std::printf("syncfs   %8.3f s in %ld calls (%.3f s at the end of the verify stage)\n",
              flushes.syncfs_seconds, flushes.syncfs_calls, flushes.syncfs_in_verify);
  std::printf("verifying %7.3f s without the syncfs: %.1f %% of the total\n", verifying,
              total > 0 ? 100.0 * verifying / total : 0.0);
  std::printf("events   %ld, last stage %s: %s\n", host.events_,
              host.marks_.empty() ? "none" : host.marks_.back().stage.c_str(),
              host.message_.c_str());
  for (const std::string& entry : host.locked_) std::printf("  %s\n", entry.c_str());
  return !host.marks_.empty() && host.marks_.back().stage == "done" ? 0 : 1;
}
