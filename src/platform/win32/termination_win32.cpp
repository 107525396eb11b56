// Console control events (Ctrl+C, Ctrl+Break, the console window closing, log-off and
// shut-down) become requests for an orderly exit on a watcher thread of our own.
#include <thread>

#include "platform/termination.h"
#include "platform/win32/windows_api.h"

namespace vastmere::platform {
namespace {

HANDLE requests = nullptr;  // a semaphore: one count per event

// How long a close, log-off or shut-down event holds the system back: the process ends as
// soon as this handler returns, so it waits while the application ends by itself. The
// system ends the process anyway after its own limit (5 s for a closing window).
constexpr DWORD kClosingWaitMs = 10000;

BOOL WINAPI on_control(DWORD event) {
  ::ReleaseSemaphore(requests, 1, nullptr);
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      return TRUE;
    default:
      ::Sleep(kClosingWaitMs);
      return TRUE;
  }
}

}  // namespace

void route_termination_requests(std::function<void()> on_request) {
  requests = ::CreateSemaphoreW(nullptr, 0, LONG_MAX, nullptr);
  if (requests == nullptr) return;
  if (!::SetConsoleCtrlHandler(on_control, TRUE)) return;
  std::thread([on_request = std::move(on_request)] {
    while (::WaitForSingleObject(requests, INFINITE) == WAIT_OBJECT_0) on_request();
  }).detach();
}

}  // namespace vastmere::platform
