/*
 * Registers the recycle commands, then the explorer ones, which alone receive the host services.
 */
#include "shell/shell_commands.h"

#include "shell/explorer.h"
#include "shell/recycle.h"

namespace vastmere::shell {

void register_shell_commands(Dispatcher& dispatcher, HostServices& host) {
  register_recycle_commands(dispatcher);
  register_explorer_commands(dispatcher, host);
}

}  // namespace vastmere::shell
