// The commands that hand a path to the desktop: open_in_explorer (the file manager),
// shell_context_menu (the system's menu for a path, through the host's main window) and
// save_text_file (the page's exports, to a path the host's save dialog returned).
#pragma once

#include "core/dispatcher.h"

namespace vastmere::shell {

void register_explorer_commands(Dispatcher& dispatcher, HostServices& host);

}  // namespace vastmere::shell
