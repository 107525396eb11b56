// Whether standard error is a terminal, so command-line fronts know when a live progress
// line makes sense.
#pragma once

namespace vastmere::platform {

bool stderr_is_terminal();

}  // namespace vastmere::platform
