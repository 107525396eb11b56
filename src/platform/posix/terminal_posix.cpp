/*
 * Tells whether standard error goes to a terminal.
 */
#include <unistd.h>

#include "platform/terminal.h"

namespace vastmere::platform {

bool stderr_is_terminal() { return ::isatty(STDERR_FILENO) == 1; }

}  // namespace vastmere::platform
