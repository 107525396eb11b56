// A host carries the page and the bridge: the desktop window or the loopback browser
// bridge. Both offer the same services to the handlers and the same run sequence.
#pragma once

#include "core/host_services.h"
#include "core/hosted_application.h"

namespace vastmere::host {

class Host : public HostServices {
 public:
  // Runs the application's setup step, then the event loop until the application ends,
  // then the end-of-loop hook. Returns the process exit code.
  virtual int run(HostedApplication& app) = 0;
};

}  // namespace vastmere::host
