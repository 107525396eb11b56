#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "platform/termination.h"

namespace vastmere::platform {
namespace {

int wake_pipe[2] = {-1, -1};

// Only async-signal-safe work here: the watcher thread does the rest.
void on_signal(int) {
  const int saved = errno;
  const char byte = 1;
  [[maybe_unused]] ssize_t ignored = ::write(wake_pipe[1], &byte, 1);
  errno = saved;
}

}  // namespace

void route_termination_requests(std::function<void()> on_request) {
  // A handler rather than a blocked mask: libraries that unblock signals in their own
  // threads (the web engine does) would otherwise let the default action kill us.
  if (::pipe2(wake_pipe, O_CLOEXEC) != 0) return;
  struct sigaction action {};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal_number, &action, nullptr);
  std::thread([on_request = std::move(on_request)] {
    char byte = 0;
    for (;;) {
      ssize_t got = ::read(wake_pipe[0], &byte, 1);
      if (got == 1) {
        on_request();
      } else if (got < 0 && errno != EINTR) {
        return;
      }
    }
  }).detach();
}

}  // namespace vastmere::platform
