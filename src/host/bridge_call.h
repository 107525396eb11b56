// The body of POST /bridge/invoke: {"cmd": name, "args": object} for a command, or
// {"plugin": name, "args": object} for an operation of the host itself. Absent or null args
// mean no arguments.
#pragma once

#include <string>
#include <string_view>

#include "core/json.h"
#include "platform/expected.h"

namespace vastmere::host {

struct BridgeCall {
  std::string cmd;
  Json args;                    // always an object
  bool host_operation = false;  // "plugin" rather than "cmd"
};

// The call, or the error text the page is answered with. The text is parsed depth-limited,
// and the arguments are moved out of it, never copied.
Expected<BridgeCall> parse_bridge_call(std::string_view body);

}  // namespace vastmere::host
