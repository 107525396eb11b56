// Runs one migration to its end, as migrate_start does on its thread, and prints how long
// each stage took. Bench only. The stages come from the "migrate-update" events; the time
// spent in fsync and syncfs is counted per stage as well, because the engine flushes groups
// of copies during the copy, the whole destination at the end of its verify stage and its
// journal at every stage, and the flushes must be told apart from the work itself.
//
// usage: migrate_bench SRC DEST_ROOT DATA_HOME
//   DATA_HOME becomes XDG_DATA_HOME, so that the journal and the logs stay out of the
//   user's home; it must be absent or empty, so that no earlier run's journal is resumed.
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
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

struct Flushes {
  double fsync_seconds = 0;
  long fsync_calls = 0;
  double syncfs_seconds = 0;
  long syncfs_calls = 0;
};
// By stage; "check" is the time before the first event.
std::map<std::string, Flushes> flushes;
std::string current_stage = "check";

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
  Flushes& f = flushes[current_stage];
  f.fsync_seconds += seconds_between(start, Clock::now());
  ++f.fsync_calls;
  return result;
}
extern "C" int syncfs(int fd) {
  const auto start = Clock::now();
  const int result = static_cast<int>(::syscall(SYS_syncfs, fd));
  Flushes& f = flushes[current_stage];
  f.syncfs_seconds += seconds_between(start, Clock::now());
  ++f.syncfs_calls;
  return result;
}

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: migrate_bench SRC DEST_ROOT DATA_HOME\n");
    return 2;
  }
  // A private data directory: a journal left in it by an earlier run would make this run
  // resume or refuse instead of migrating afresh.
  const std::filesystem::path data_home = argv[3];
  std::error_code ec;
  if (!data_home.is_absolute() ||
      (std::filesystem::exists(data_home, ec) && !std::filesystem::is_empty(data_home, ec))) {
    std::fprintf(stderr, "DATA_HOME must be an absolute path, absent or empty: %s\n", argv[3]);
    return 2;
  }
  std::filesystem::create_directories(data_home, ec);
  if (ec || ::setenv("XDG_DATA_HOME", argv[3], 1) != 0) {
    std::fprintf(stderr, "cannot prepare %s: %s\n", argv[3], ec.message().c_str());
    return 2;
  }

  StageClock host;
  vastmere::migrate::MigrateState state;
  const auto start = Clock::now();
  vastmere::migrate::run_migration(host, state, argv[1], argv[2]);
  const auto end = Clock::now();

  // A run that did not finish is no figure: say why and fail.
  const std::string last = host.marks_.empty() ? "none" : host.marks_.back().stage;
  if (last != "done") {
    std::fprintf(stderr, "MIGRATION FAILED: ended with \"%s\" after %.3f s: %s\n", last.c_str(),
                 seconds_between(start, end),
                 host.message_.empty() ? "(no event)" : host.message_.c_str());
    for (const std::string& entry : host.locked_) std::fprintf(stderr, "  %s\n", entry.c_str());
    return 1;
  }
  const auto journal = data_home / "com.vastmere.app" / "migrate-journal.json";
  if (!std::filesystem::exists(journal, ec)) {
    std::fprintf(stderr, "the journal is not where it was expected: %s\n", journal.c_str());
    return 1;
  }

  // Before the first event: reading the journal and the pre-check, which counts the tree.
  std::printf("%-8s %8.3f s\n", "check", seconds_between(start, host.marks_.front().at));
  double verify_stage = 0;
  for (std::size_t i = 0; i + 1 < host.marks_.size(); ++i) {
    const auto& mark = host.marks_[i];
    const double took = seconds_between(mark.at, host.marks_[i + 1].at);
    if (mark.stage == "verify") verify_stage = took;
    std::printf("%-8s %8.3f s\n", mark.stage.c_str(), took);
  }
  const double total = seconds_between(start, end);
  std::printf("total    %8.3f s\n", total);
  for (const auto& [stage, f] : flushes) {
    std::printf("flushes in %-6s fsync %.3f s in %ld calls, syncfs %.3f s in %ld calls\n",
                stage.c_str(), f.fsync_seconds, f.fsync_calls, f.syncfs_seconds, f.syncfs_calls);
  }
  // The verify stage ends with one syncfs of the destination and the journal's write.
  const Flushes& in_verify = flushes["verify"];
  const double verifying = verify_stage - in_verify.syncfs_seconds - in_verify.fsync_seconds;
  std::printf("verifying %7.3f s without its flushes: %.1f %% of the total\n", verifying,
              total > 0 ? 100.0 * verifying / total : 0.0);
  std::printf("events   %ld, last: %s\n", host.events_, host.message_.c_str());
  return 0;
}
