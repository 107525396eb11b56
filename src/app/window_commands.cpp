#include "app/window_commands.h"

#include <atomic>
#include <memory>

#include "app/application.h"
#include "host/browser_host.h"
#include "platform/system.h"

namespace vastmere {

void register_window_commands(Dispatcher& dispatcher, HostServices& host,
                              const StartOptions& options) {
  const bool no_focus = options.no_focus;
  dispatcher.handle("show_window", [&host, no_focus](const CommandArgs&) {
    host.show_main_window(no_focus);
    return Reply::ok();
  });
  // The directory given on the command line, for the page to open and scan. It is handed
  // out once, so a reload of the page does not start the scan again.
  auto taken = std::make_shared<std::atomic<bool>>(false);
  dispatcher.handle("start_scope", [scope = options.scope, taken](const CommandArgs&) {
    if (scope.empty() || taken->exchange(true)) return Reply::ok();
    return Reply::ok(scope);
  });
  dispatcher.handle("relaunch_no_focus", [&host](const CommandArgs&) {
    auto exe = platform::current_executable_path();
    // The browser host hands its port and secret on: the page that is open reconnects to
    // the new process by itself instead of needing an address only a terminal shows.
    std::vector<std::string> environment;
    if (auto* browser = dynamic_cast<host::BrowserHost*>(&host)) {
      environment.push_back(host::browser_handoff_assignment(browser->handoff()));
    }
    // A failed start is ignored: the update is installed and the user can start it by hand.
    platform::spawn_detached(exe ? *exe : std::string(), {"--no-focus"}, environment);
    // The host lets this reply reach the page before the process ends.
    host.exit_application(0);
    return Reply::ok();
  });
}

}  // namespace vastmere
