// The application on top of the modules: the managed states, the dispatcher wired with
// every module's handlers, the setup step and the end-of-loop hook. Built once at start-up
// and handed to a host through the kernel's HostedApplication.
#pragma once

#include <memory>
#include <span>
#include <string>

#include "core/dispatcher.h"
#include "core/host_services.h"
#include "core/hosted_application.h"
#include "core/managed_states.h"

namespace vastmere::aichannel {
class ChannelServer;
class ScanSource;
}  // namespace vastmere::aichannel

namespace vastmere {

struct StartOptions {
  bool no_focus = false;  // show the window without taking the focus
  std::string scope;      // a directory the window opens on and scans, absolute; or empty
};

// Reads the flags of the desktop start; "--no-focus" counts only as a whole argument.
StartOptions parse_start_options(std::span<const std::string> args);

class Application final : public HostedApplication {
 public:
  Application(HostServices& host, StartOptions options);
  ~Application() override;

  Dispatcher& dispatcher() override { return dispatcher_; }
  ManagedStates& states() { return states_; }
  const StartOptions& options() const { return options_; }

  void setup() override;
  void on_exit() override;

 private:
  void start_ai_channel();

  HostServices& host_;
  const StartOptions options_;
  ManagedStates states_;
  Dispatcher dispatcher_;
  std::unique_ptr<aichannel::ScanSource> channel_scans_;
  std::unique_ptr<aichannel::ChannelServer> channel_;  // stops before the states go
};

}  // namespace vastmere
