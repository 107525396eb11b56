// The process-wide crash hook. An uncaught exception on any thread, a call of
// std::terminate or a fatal signal (SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL) writes one
// line to the session log (once start_session has fixed it) and to the standard error
// stream, then ends the process:
//   [UTC 2024-05-01 12:00:00] [panic] panicked at src/x.cpp:10:5: text | backtrace: f1 | f2
// "panicked: text" when the place is not known; at most 12 backtrace frames. Only the
// first crash of a process is reported; a crash on another thread meanwhile waits for it.
#pragma once

#include <source_location>
#include <string_view>

namespace vastmere::diag {

// Call first in main, before any thread starts.
void install_crash_hook();

// Ends the process for a broken invariant, reporting where it broke: the counterpart of
// an uncaught exception that knows its source location.
[[noreturn]] void panic(std::string_view message,
                        std::source_location where = std::source_location::current()) noexcept;

}  // namespace vastmere::diag
