// Fatal signals on Linux: sigaction on an alternate stack, glibc's backtrace() (its
// unwinder loaded once beforehand) and dladdr() for frame names, the same calls glibc's
// own backtrace_symbols_fd makes inside crash handlers.
#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <signal.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/crash_hook.h"
#include "platform/crash_text.h"

namespace vastmere::platform {
namespace {

constexpr int kFatalSignals[] = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL};

std::atomic<FatalSignalReporter> reporter{nullptr};
// The kernel thread id of the thread that reports; 0 while nothing has crashed.
std::atomic<pid_t> reporting_thread{0};

// Large enough for the unwinder and dladdr; a static buffer costs nothing until used.
constexpr std::size_t kAltStackSize = 128 * 1024;
alignas(64) char alt_stack[kAltStackSize];

const char* signal_name(int signal_number) {
  switch (signal_number) {
    case SIGSEGV:
      return "SIGSEGV";
    case SIGABRT:
      return "SIGABRT";
    case SIGBUS:
      return "SIGBUS";
    case SIGFPE:
      return "SIGFPE";
    case SIGILL:
      return "SIGILL";
    default:
      return "fatal signal";
  }
}

const void* interrupted_pc(void* context) {
  if (context == nullptr) return nullptr;
  const auto* uc = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
  return reinterpret_cast<const void*>(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
  return reinterpret_cast<const void*>(uc->uc_mcontext.pc);
#else
  (void)uc;
  return nullptr;
#endif
}

void restore_default(int signal_number) {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal_number, &action, nullptr);
}

void on_fatal_signal(int signal_number, siginfo_t*, void* context) {
  const int saved = errno;
  switch (claim_crash_report()) {
    case CrashTurn::kOtherThread:
      wait_for_crash_end();
    case CrashTurn::kSameThread:
      break;
    case CrashTurn::kFirst:
      if (FatalSignalReporter report = reporter.load()) {
        report(FatalSignal{signal_name(signal_number), interrupted_pc(context)});
      }
      break;
  }
  // The signal is blocked while its handler runs: raised now, it ends the process with
  // the default action as soon as the handler returns. A fault would also recur when the
  // faulting instruction runs again.
  restore_default(signal_number);
  ::raise(signal_number);
  errno = saved;
}

const char* base_name(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash == nullptr ? path : slash + 1;
}

}  // namespace

void install_fatal_signal_handlers(FatalSignalReporter report) {
  // The first backtrace() loads the unwinder library, which must not happen in a handler.
  void* warm_up[4];
  (void)::backtrace(warm_up, 4);

  stack_t current{};
  if (::sigaltstack(nullptr, &current) != 0 || (current.ss_flags & SS_DISABLE) != 0 ||
      current.ss_size < kAltStackSize) {
    stack_t stack{};
    stack.ss_sp = alt_stack;
    stack.ss_size = kAltStackSize;
    ::sigaltstack(&stack, nullptr);
  }

  reporter.store(report);
  struct sigaction action {};
  action.sa_sigaction = on_fatal_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  for (int signal_number : kFatalSignals) sigaction(signal_number, &action, nullptr);
}

CrashTurn claim_crash_report() noexcept {
  const auto self = static_cast<pid_t>(::syscall(SYS_gettid));
  pid_t expected = 0;
  if (reporting_thread.compare_exchange_strong(expected, self)) return CrashTurn::kFirst;
  return expected == self ? CrashTurn::kSameThread : CrashTurn::kOtherThread;
}

[[gnu::noinline]] int capture_stack(const void** frames, int max_frames, const void* start_pc,
                                    int skip) noexcept {
  constexpr int kDepth = 128;
  void* raw[kDepth];
  const int depth = ::backtrace(raw, kDepth);
  return pick_frames(raw, depth, frames, max_frames, start_pc, skip + 1);  // past its own frame
}

std::size_t describe_frame(const void* pc, char* out, std::size_t capacity,
                           bool demangle) noexcept {
  FixedText text(out, capacity);
  Dl_info info{};
  if (::dladdr(pc, &info) == 0 || info.dli_fname == nullptr) {
    return text.hex(reinterpret_cast<std::uintptr_t>(pc)).size();
  }
  const char* module = base_name(info.dli_fname);
  if (info.dli_sname == nullptr || info.dli_saddr == nullptr) {
    // Code without an exported symbol: the offset in its module is what addr2line takes.
    const auto offset =
        reinterpret_cast<std::uintptr_t>(pc) - reinterpret_cast<std::uintptr_t>(info.dli_fbase);
    return text.add(module).add("+").hex(offset).size();
  }
  char* readable = nullptr;
  if (demangle) {
    int status = 0;
    readable = abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status);
  }
  const auto offset =
      reinterpret_cast<std::uintptr_t>(pc) - reinterpret_cast<std::uintptr_t>(info.dli_saddr);
  text.add(readable != nullptr ? readable : info.dli_sname).add("+").hex(offset);
  std::free(readable);
  return text.add(" (").add(module).add(")").size();
}

void abort_after_crash() noexcept {
  restore_default(SIGABRT);
  std::abort();
}

void wait_for_crash_end() noexcept {
  for (;;) ::pause();
}

}  // namespace vastmere::platform
