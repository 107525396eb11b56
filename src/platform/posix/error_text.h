// The system's own text for an errno value, as error results carry it.
#pragma once

#include <string>

namespace vastmere::platform {

std::string error_text(int errnum);

}  // namespace vastmere::platform
