#include "platform/posix/error_text.h"

#include <cstring>

namespace vastmere::platform {

std::string error_text(int errnum) {
  char buffer[256];
  // The GNU strerror_r returns the text, which may or may not live in `buffer`.
  return ::strerror_r(errnum, buffer, sizeof buffer);
}

}  // namespace vastmere::platform
