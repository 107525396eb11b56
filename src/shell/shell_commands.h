// The shell actions' commands: recycle_delete, open_in_explorer, shell_context_menu and
// save_text_file.
#pragma once

#include "core/dispatcher.h"

namespace vastmere::shell {

void register_shell_commands(Dispatcher& dispatcher, HostServices& host);

}  // namespace vastmere::shell
