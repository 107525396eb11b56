// Crashes on Windows: a process-wide unhandled-exception filter for faults, a SIGABRT
// handler for abort(), RtlCaptureStackBackTrace for the stack and the modules' own export
// tables for frame names. None of it allocates or loads a library once installed.
#include "platform/win32/windows_api.h"

#include <atomic>
#include <csignal>
#include <cstdint>

#include "platform/crash_hook.h"
#include "platform/crash_text.h"

namespace vastmere::platform {
namespace {

std::atomic<FatalSignalReporter> reporter{nullptr};
// The thread that reports; 0 while nothing has crashed.
std::atomic<DWORD> reporting_thread{0};

// Room left on the stack for the report when the main thread's own stack overflows.
constexpr ULONG kStackGuarantee = 64 * 1024;
// The exit code abort() gives.
constexpr UINT kAbortExitCode = 3;

const char* exception_name(DWORD code) {
  switch (code) {
    case EXCEPTION_ACCESS_VIOLATION:
      return "EXCEPTION_ACCESS_VIOLATION";
    case EXCEPTION_STACK_OVERFLOW:
      return "EXCEPTION_STACK_OVERFLOW";
    case EXCEPTION_ILLEGAL_INSTRUCTION:
      return "EXCEPTION_ILLEGAL_INSTRUCTION";
    case EXCEPTION_PRIV_INSTRUCTION:
      return "EXCEPTION_PRIV_INSTRUCTION";
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
      return "EXCEPTION_INT_DIVIDE_BY_ZERO";
    case EXCEPTION_INT_OVERFLOW:
      return "EXCEPTION_INT_OVERFLOW";
    case EXCEPTION_FLT_DIVIDE_BY_ZERO:
    case EXCEPTION_FLT_INVALID_OPERATION:
    case EXCEPTION_FLT_OVERFLOW:
    case EXCEPTION_FLT_UNDERFLOW:
    case EXCEPTION_FLT_INEXACT_RESULT:
    case EXCEPTION_FLT_DENORMAL_OPERAND:
    case EXCEPTION_FLT_STACK_CHECK:
      return "EXCEPTION_FLT";
    case EXCEPTION_IN_PAGE_ERROR:
      return "EXCEPTION_IN_PAGE_ERROR";
    case EXCEPTION_DATATYPE_MISALIGNMENT:
      return "EXCEPTION_DATATYPE_MISALIGNMENT";
    case EXCEPTION_ARRAY_BOUNDS_EXCEEDED:
      return "EXCEPTION_ARRAY_BOUNDS_EXCEEDED";
    case 0xC0000374:
      return "STATUS_HEAP_CORRUPTION";
    case 0xC0000409:
      return "STATUS_STACK_BUFFER_OVERRUN";
    default:
      return "unhandled exception";
  }
}

LONG WINAPI on_exception(EXCEPTION_POINTERS* pointers) {
  const EXCEPTION_RECORD* record = pointers != nullptr ? pointers->ExceptionRecord : nullptr;
  switch (claim_crash_report()) {
    case CrashTurn::kOtherThread:
      wait_for_crash_end();
    case CrashTurn::kSameThread:
      break;
    case CrashTurn::kFirst:
      if (FatalSignalReporter report = reporter.load()) {
        report(FatalSignal{
            record != nullptr ? exception_name(record->ExceptionCode) : "unhandled exception",
            record != nullptr ? record->ExceptionAddress : nullptr});
      }
      break;
  }
  // The process ends with the exception's code, without the system's error report.
  return EXCEPTION_EXECUTE_HANDLER;
}

[[gnu::noinline]] void on_abort(int) {
  switch (claim_crash_report()) {
    case CrashTurn::kOtherThread:
      wait_for_crash_end();
    case CrashTurn::kSameThread:
      break;
    case CrashTurn::kFirst:
      // The trace starts in the runtime's raise(), below this handler's own frames.
      if (FatalSignalReporter report = reporter.load()) {
        report(FatalSignal{"SIGABRT", __builtin_return_address(0)});
      }
      break;
  }
  abort_after_crash();
}

// The named export of `module` that starts closest below `rva`, or null: the module's own
// table, read in place.
const char* nearest_export(const unsigned char* module, std::uintptr_t rva, std::uintptr_t& start) {
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(module);
  if (dos->e_magic != IMAGE_DOS_SIGNATURE) return nullptr;
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(module + dos->e_lfanew);
  if (nt->Signature != IMAGE_NT_SIGNATURE) return nullptr;
  const IMAGE_DATA_DIRECTORY& directory =
      nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
  if (directory.VirtualAddress == 0 || directory.Size == 0) return nullptr;
  const auto* exports =
      reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(module + directory.VirtualAddress);
  const auto* functions = reinterpret_cast<const DWORD*>(module + exports->AddressOfFunctions);
  const auto* names = reinterpret_cast<const DWORD*>(module + exports->AddressOfNames);
  const auto* ordinals = reinterpret_cast<const WORD*>(module + exports->AddressOfNameOrdinals);
  const char* best = nullptr;
  for (DWORD i = 0; i < exports->NumberOfNames; ++i) {
    if (ordinals[i] >= exports->NumberOfFunctions) continue;
    const DWORD function = functions[ordinals[i]];
    // A forwarder names another module's function; its address is text, not code.
    if (function >= directory.VirtualAddress &&
        function < directory.VirtualAddress + directory.Size) {
      continue;
    }
    if (function <= rva && (best == nullptr || function > start)) {
      best = reinterpret_cast<const char*>(module + names[i]);
      start = function;
    }
  }
  return best;
}

}  // namespace

void install_fatal_signal_handlers(FatalSignalReporter report) {
  // The first trace would otherwise find the unwinder's tables cold inside the filter.
  void* warm_up[4];
  (void)::RtlCaptureStackBackTrace(0, 4, warm_up, nullptr);
  ULONG guarantee = kStackGuarantee;
  ::SetThreadStackGuarantee(&guarantee);
  reporter.store(report);
  ::SetUnhandledExceptionFilter(on_exception);
  std::signal(SIGABRT, on_abort);
}

CrashTurn claim_crash_report() noexcept {
  const DWORD self = ::GetCurrentThreadId();
  DWORD expected = 0;
  if (reporting_thread.compare_exchange_strong(expected, self)) return CrashTurn::kFirst;
  return expected == self ? CrashTurn::kSameThread : CrashTurn::kOtherThread;
}

[[gnu::noinline]] int capture_stack(const void** frames, int max_frames, const void* start_pc,
                                    int skip) noexcept {
  constexpr int kDepth = 62;  // the most the call takes on older systems
  void* raw[kDepth];
  const int depth = ::RtlCaptureStackBackTrace(0, kDepth, raw, nullptr);
  return pick_frames(raw, depth, frames, max_frames, start_pc, skip + 1);  // past its own frame
}

std::size_t describe_frame(const void* pc, char* out, std::size_t capacity, bool) noexcept {
  FixedText text(out, capacity);
  HMODULE module = nullptr;
  if (!::GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          static_cast<LPCWSTR>(pc), &module) ||
      module == nullptr) {
    return text.hex(reinterpret_cast<std::uintptr_t>(pc)).size();
  }
  wchar_t path[MAX_PATH];
  const DWORD length = ::GetModuleFileNameW(module, path, MAX_PATH);
  const wchar_t* base = path;
  for (DWORD i = 0; i < length; ++i) {
    if (path[i] == L'\\' || path[i] == L'/') base = path + i + 1;
  }
  char name[MAX_PATH * 3];
  const int converted =
      ::WideCharToMultiByte(CP_UTF8, 0, base, static_cast<int>(path + length - base), name,
                            sizeof name - 1, nullptr, nullptr);
  name[converted > 0 ? converted : 0] = '\0';
  const auto* image = reinterpret_cast<const unsigned char*>(module);
  const std::uintptr_t rva =
      reinterpret_cast<std::uintptr_t>(pc) - reinterpret_cast<std::uintptr_t>(image);
  std::uintptr_t start = 0;
  if (const char* symbol = nearest_export(image, rva, start)) {
    return text.add(symbol).add("+").hex(rva - start).add(" (").add(name).add(")").size();
  }
  // Code without an exported symbol: the offset in its module is what addr2line takes.
  return text.add(name).add("+").hex(rva).size();
}

void abort_after_crash() noexcept {
  ::TerminateProcess(::GetCurrentProcess(), kAbortExitCode);
  for (;;) ::Sleep(INFINITE);
}

void wait_for_crash_end() noexcept {
  for (;;) ::Sleep(INFINITE);
}

}  // namespace vastmere::platform
