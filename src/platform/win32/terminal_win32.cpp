/*
 * Standard error counts as a terminal only when its handle exists and reports a console mode.
 */
#include "platform/terminal.h"
#include "platform/win32/windows_api.h"

namespace vastmere::platform {

bool stderr_is_terminal() {
  HANDLE err = ::GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  return err != nullptr && err != INVALID_HANDLE_VALUE && ::GetConsoleMode(err, &mode) != 0;
}

}  // namespace vastmere::platform
