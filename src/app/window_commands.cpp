#include "app/window_commands.h"

#include "app/application.h"
#include "platform/system.h"

namespace vastmere {

void register_window_commands(Dispatcher& dispatcher, HostServices& host,
                              const StartOptions& options) {
  const bool no_focus = options.no_focus;
  dispatcher.handle("show_window", [&host, no_focus](const CommandArgs&) {
    host.show_main_window(no_focus);
    return Reply::ok();
  });
  dispatcher.handle("relaunch_no_focus", [&host](const CommandArgs&) {
    auto exe = platform::current_executable_path();
    // A failed start is ignored: the update is installed and the user can start it by hand.
    platform::spawn_detached(exe ? *exe : std::string(), {"--no-focus"});
    host.exit_application(0);
    return Reply::ok();
  });
}

}  // namespace vastmere
