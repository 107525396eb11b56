/*
 * Encodes and decodes the port and secret handed to a relaunched process through one environment
 * variable. browser_handoff_assignment writes "NAME=PORT:SECRET", and take_browser_handoff reads
 * the variable back and passes its value to parse_browser_handoff, which accepts it only when both
 * halves are well formed.
 */
#include "host/browser_handoff.h"

#include <algorithm>
#include <charconv>

#include "platform/system.h"

namespace vastmere::host {

std::string browser_handoff_assignment(const BrowserHandoff& handoff) {
  return std::string(kBrowserHandoffVariable) + "=" + std::to_string(handoff.port) + ":" +
         handoff.secret;
}

std::optional<BrowserHandoff> parse_browser_handoff(std::string_view value) {
  // The value is split at its first colon; the secret half cannot contain another colon, because
  // only hex digits pass the check below.
  const std::size_t colon = value.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  BrowserHandoff handoff;
  const std::string_view port = value.substr(0, colon);
  // Parsing into a 16-bit port fails with out-of-range for "70000", and the end check below
  // rejects trailing text such as "8080x".
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), handoff.port);
  const std::string_view secret = value.substr(colon + 1);
  // A weak or odd secret is not taken over: a fresh one is safer than a guessable one.
  const bool hex = std::all_of(secret.begin(), secret.end(), [](char c) {
    // Only lowercase hex digits are accepted; an uppercase digit rejects the whole value.
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
  });
  if (port.empty() || ec != std::errc() || end != port.data() + port.size() || handoff.port == 0 ||
      secret.size() < 32 || secret.size() > 128 || !hex) {
    return std::nullopt;
  }
  handoff.secret = std::string(secret);
  return handoff;
}

std::optional<BrowserHandoff> take_browser_handoff() {
  // An absent variable gives nothing.
  const auto value = platform::take_environment_variable(std::string(kBrowserHandoffVariable));
  if (!value) return std::nullopt;
  return parse_browser_handoff(*value);
}

}  // namespace vastmere::host
