// What a relaunched browser host takes over from the process it replaces: the port and the
// bridge secret, so that the page already open reconnects by itself. It travels in one
// environment variable rather than on the command line, where every user of the machine
// could read the secret; the new process reads it and wipes it before anything else runs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vastmere::host {

inline constexpr std::string_view kBrowserHandoffVariable = "VASTMERE_BROWSER_HANDOFF";

struct BrowserHandoff {
  std::uint16_t port = 0;
  std::string secret;
};

// "NAME=PORT:SECRET", to add to the relaunched process's environment.
std::string browser_handoff_assignment(const BrowserHandoff& handoff);
// The value's meaning; nothing for a value that is not a port and a hex secret.
std::optional<BrowserHandoff> parse_browser_handoff(std::string_view value);
// Reads the variable, wipes its text in place (so that it no longer shows in
// /proc/PID/environ) and removes it, so no child inherits it. Call before any thread runs.
std::optional<BrowserHandoff> take_browser_handoff();

}  // namespace vastmere::host
