// The host's own operations that both hosts offer the page beside the commands: checking
// for and installing an update, sending feedback to the feedback service, and a plain
// restart. Those that wait on the network run on a thread of their own.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/host_services.h"
#include "core/json.h"
#include "host/deployment.h"
#include "host/updater.h"

namespace vastmere::host {

class HostOperations {
 public:
  using Answer = std::function<void(bool ok, Json value)>;

  // `restart_environment` gives what a plain restart of the program must add to its
  // environment (the browser host's handoff).
  HostOperations(HostServices& services, const Deployment& values,
                 std::function<std::vector<std::string>()> restart_environment = {});

  // False when `name` is not one of these operations; otherwise `answer` is called once,
  // from another thread.
  bool run(std::string_view name, const Json& args, Answer answer);

 private:
  struct Shared;
  void restart(const Answer& answer);

  HostServices& services_;
  std::function<std::vector<std::string>()> restart_environment_;
  std::shared_ptr<Shared> shared_;  // outlives the host while an operation still runs
};

}  // namespace vastmere::host
