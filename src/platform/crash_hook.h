// The system side of the crash hook: handlers for fatal signals, stack traces that can be
// taken inside such a handler, and ending the process once a crash has been reported.
// What a report says, and where it goes, is the caller's business.
#pragma once

#include <cstddef>

namespace vastmere::platform {

// What a fatal signal's handler hands to the reporter.
struct FatalSignal {
  const char* name = "";           // "SIGSEGV", "SIGABRT", ...
  const void* fault_pc = nullptr;  // the interrupted instruction, when the system tells it
};

// Runs inside the signal handler on the crashing thread: async-signal-safe work only.
using FatalSignalReporter = void (*)(const FatalSignal& signal) noexcept;

// Loads what stack traces need (the first trace would otherwise load a library inside a
// handler), gives the calling thread an alternate signal stack so that its own stack
// overflow can still be reported, and installs handlers for SIGSEGV, SIGABRT, SIGBUS,
// SIGFPE and SIGILL. Once `report` has returned, the process ends by the signal's default
// action. Call once, early, on the main thread; other threads have no alternate stack, so
// a stack overflow there ends the process without a report.
void install_fatal_signal_handlers(FatalSignalReporter report);

// Who reports a crash: the first crashing thread only. Async-signal-safe.
enum class CrashTurn {
  kFirst,        // this thread reports; crashes elsewhere wait for it
  kSameThread,   // this thread crashed again while reporting: end at once
  kOtherThread,  // another thread is reporting and will end the process
};
CrashTurn claim_crash_report() noexcept;

// The code addresses of the calling thread's stack, innermost first: the calls, one byte
// before each return address, so that names and source lines are those of the call. When
// `start_pc` is among them the trace starts there (a signal handler passes the interrupted
// instruction, so that its own frames are left out); otherwise the `skip` innermost
// frames are left out. Async-signal-safe once the handlers are installed.
int capture_stack(const void** frames, int max_frames, const void* start_pc, int skip) noexcept;

// Writes a text for one frame ("symbol+0x1f (module)", or "module+0x4a2c" for code without
// an exported symbol) into `out`, NUL-terminated and cut to `capacity`; returns its length.
// With `demangle` C++ names are made readable, which allocates: never inside a handler.
std::size_t describe_frame(const void* pc, char* out, std::size_t capacity, bool demangle) noexcept;

// Ends the process with SIGABRT after a crash report; no handler sees that signal.
[[noreturn]] void abort_after_crash() noexcept;

// Parks the calling thread for good while another thread's report ends the process.
[[noreturn]] void wait_for_crash_end() noexcept;

}  // namespace vastmere::platform
