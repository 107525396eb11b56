// The application as the hosts see it: the managed states, the dispatcher with every
// module's handlers, the setup step and the end-of-loop hook. Built once at start-up.
#pragma once

#include <span>
#include <string>

#include "app/dispatcher.h"
#include "app/host_services.h"
#include "app/managed_states.h"

namespace vastmere {

struct StartOptions {
  bool no_focus = false;  // show the window without taking the focus
};

// Reads the flags of the desktop start; "--no-focus" counts only as a whole argument.
StartOptions parse_start_options(std::span<const std::string> args);

class Application {
 public:
  Application(HostServices& host, StartOptions options);

  Dispatcher& dispatcher() { return dispatcher_; }
  ManagedStates& states() { return states_; }
  const StartOptions& options() const { return options_; }

  // Run once by the host before its event loop starts.
  void setup();
  // Run by the host when its event loop has ended normally.
  void on_exit();

 private:
  HostServices& host_;
  const StartOptions options_;
  ManagedStates states_;
  Dispatcher dispatcher_;
};

}  // namespace vastmere
