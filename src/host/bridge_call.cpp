/*
 * Turns a bridge request body into a BridgeCall. It parses the JSON, takes the name from "cmd" or,
 * when "cmd" is absent, from "plugin", and accepts args only when it is an object, null or absent.
 */
#include "host/bridge_call.h"

#include <utility>

namespace vastmere::host {

Expected<BridgeCall> parse_bridge_call(std::string_view body) {
  auto parsed = parse_json_text(body);
  if (!parsed) return Expected<BridgeCall>::failure("malformed bridge request: " + parsed.error());
  Json& call = parsed.value();
  // For a non-object every lookup stays at end(), so the single check below rejects it.
  auto cmd = call.is_object() ? call.find("cmd") : call.end();
  // A body that has both "cmd" and "plugin" is treated as a command.
  const bool host_operation = call.is_object() && cmd == call.end();
  if (host_operation) cmd = call.find("plugin");
  auto args = call.is_object() ? call.find("args") : call.end();
  if (!call.is_object() || cmd == call.end() || !cmd->is_string() ||
      (args != call.end() && !args->is_object() && !args->is_null())) {
    return Expected<BridgeCall>::failure(
        "malformed bridge request: expected {\"cmd\": string, \"args\": object}");
  }
  // The name is moved out of the parsed document, not copied.
  BridgeCall out{std::move(cmd->get_ref<std::string&>()), Json::object(), host_operation};
  if (args != call.end() && args->is_object()) out.args = std::move(*args);
  return out;
}

}  // namespace vastmere::host
