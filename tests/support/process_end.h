// Ending the test's own process outright, the way a user's kill or a crash of the system
// would: no handler, no flush, no exit code of the program's choosing. For death tests.
// Test code: it may use the system directly.
#pragma once

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <csignal>
#endif

namespace vastmere::testing {

#ifdef _WIN32
// The exit code TerminateProcess gives the death test's child.
inline constexpr unsigned kKilledExitCode = 137;
#endif

// SIGKILL on POSIX; TerminateProcess on Windows, which has no signals to kill with.
[[noreturn]] inline void kill_this_process() {
#ifdef _WIN32
  ::TerminateProcess(::GetCurrentProcess(), kKilledExitCode);
#else
  std::raise(SIGKILL);
#endif
  for (;;) {
  }
}

// The death-test predicate that holds for a process ended by kill_this_process().
inline auto killed_outright() {
#ifdef _WIN32
  return ::testing::ExitedWithCode(static_cast<int>(kKilledExitCode));
#else
  return ::testing::KilledBySignal(SIGKILL);
#endif
}

}  // namespace vastmere::testing
