// show_window and relaunch_no_focus: the commands that concern only the window and the
// process; and start_scope, the directory the window was asked to open on.
#pragma once

#include "core/dispatcher.h"

namespace vastmere {

struct StartOptions;

void register_window_commands(Dispatcher& dispatcher, HostServices& host,
                              const StartOptions& options);

}  // namespace vastmere
