/*
 * Gives the Windows path style as this platform's native style.
 */
#include "platform/path_style.h"

namespace vastmere::platform {

const PathStyle& native_path_style() { return windows_path_style(); }

}  // namespace vastmere::platform
