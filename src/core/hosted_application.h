// What a host needs from the application it carries: the set-up step before its event
// loop, the dispatcher for the page's calls, and the end-of-loop hook. The application
// on top implements it, so hosts depend on the kernel alone.
#pragma once

#include "core/dispatcher.h"

namespace vastmere {

class HostedApplication {
 public:
  virtual ~HostedApplication() = default;

  // Run once by the host before its event loop starts.
  virtual void setup() = 0;
  virtual Dispatcher& dispatcher() = 0;
  // Run by the host when its event loop has ended normally.
  virtual void on_exit() = 0;
};

}  // namespace vastmere
