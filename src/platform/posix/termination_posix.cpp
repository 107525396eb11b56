#include <pthread.h>
#include <signal.h>

#include <thread>

#include "platform/termination.h"

namespace vastmere::platform {

void route_termination_requests(std::function<void()> on_request) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  // Threads started later inherit the mask, so only the watcher ever takes these.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread([set, on_request = std::move(on_request)] {
    for (;;) {
      int signal_number = 0;
      if (sigwait(&set, &signal_number) == 0) on_request();
    }
  }).detach();
}

}  // namespace vastmere::platform
