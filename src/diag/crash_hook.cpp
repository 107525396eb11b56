#include "diag/crash_hook.h"

#include <exception>
#include <string>

#include "diag/log_line.h"
#include "diag/session_log.h"
#include "platform/crash_hook.h"
#include "platform/log_file.h"

namespace vastmere::diag {
namespace {

constexpr int kBacktraceLines = 12;
constexpr std::size_t kMessageMaxBytes = 4096;
constexpr std::size_t kFrameMaxBytes = 512;
// Frames of the terminate path above report(): on_terminate and the runtime's own
// __terminate and std::terminate.
constexpr int kTerminateFrames = 3;

// Only the first crash is reported (claim_crash_report), so static buffers suffice, and a
// signal handler must not allocate.
char line_buffer[kMessageMaxBytes + kBacktraceLines * (kFrameMaxBytes + 3) + 256];
char frame_buffer[kFrameMaxBytes];

// The compiler names files by absolute path; reports name them from the source root,
// which this file's own name gives away.
std::string_view relative_source(std::string_view file) {
  constexpr std::string_view self = __FILE__;
  constexpr std::string_view tail = "src/diag/crash_hook.cpp";
  if (!self.ends_with(tail)) return file;
  const std::string_view root = self.substr(0, self.size() - tail.size());
  return file.starts_with(root) ? file.substr(root.size()) : file;
}

// Builds the panic line and writes it to the session log and standard error. Without
// `demangle` it is async-signal-safe. `skip` leaves out the hook's own frames above it.
[[gnu::noinline]] void report(std::string_view location, std::string_view message,
                              const void* start_pc, int skip, bool demangle) noexcept {
  const void* frames[kBacktraceLines];
  const int count = platform::capture_stack(frames, kBacktraceLines, start_pc, skip + 1);

  char stamp[kTimestampLength];
  format_utc(now_seconds(), stamp);
  LineBuilder line(line_buffer, sizeof line_buffer);
  line.add("[UTC ").add({stamp, kTimestampLength}).add("] [panic] ");
  if (location.empty()) {
    line.add("panicked: ");
  } else {
    line.add("panicked at ").add(location).add(": ");
  }
  line.add(cut_at_character(message, kMessageMaxBytes)).add(" | backtrace: ");
  for (int i = 0; i < count; ++i) {
    const std::size_t size =
        platform::describe_frame(frames[i], frame_buffer, sizeof frame_buffer, demangle);
    if (i > 0) line.add(" | ");
    line.add({frame_buffer, size});
  }
  const std::string_view text = line.finish();
  if (const char* path = session_log_path()) (void)platform::append_to_file(path, text);
  platform::write_to_stderr(text);
}

// Returns only to the thread that is to report.
void take_turn() noexcept {
  switch (platform::claim_crash_report()) {
    case platform::CrashTurn::kFirst:
      return;
    case platform::CrashTurn::kSameThread:
      platform::abort_after_crash();  // the report itself crashed
    case platform::CrashTurn::kOtherThread:
      platform::wait_for_crash_end();
  }
}

std::string exception_text() {
  const std::exception_ptr current = std::current_exception();
  if (!current) return "std::terminate called without an active exception";
  try {
    std::rethrow_exception(current);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "uncaught exception of a type not derived from std::exception";
  }
}

[[noreturn]] void on_terminate() noexcept {
  take_turn();
  std::string message;
  try {
    message = exception_text();
  } catch (...) {
    message = "uncaught exception";
  }
  report({}, message, nullptr, kTerminateFrames, true);
  platform::abort_after_crash();
}

void on_fatal_signal(const platform::FatalSignal& signal) noexcept {
  report({}, signal.name, signal.fault_pc, 0, false);
}

}  // namespace

void install_crash_hook() {
  std::set_terminate(on_terminate);
  platform::install_fatal_signal_handlers(on_fatal_signal);
}

void panic(std::string_view message, std::source_location where) noexcept {
  take_turn();
  std::string location;
  try {
    location = std::string(relative_source(where.file_name())) + ":" +
               std::to_string(where.line()) + ":" + std::to_string(where.column());
  } catch (...) {
    location.clear();  // reported without its place rather than not at all
  }
  report(location, message, nullptr, 1, true);
  platform::abort_after_crash();
}

}  // namespace vastmere::diag
