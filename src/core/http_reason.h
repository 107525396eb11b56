// The standard reason phrases of the HTTP status codes our loopback servers answer with.
#pragma once

#include <string_view>

namespace vastmere {

// Empty for a code we never send.
std::string_view http_reason_phrase(int status);

}  // namespace vastmere
