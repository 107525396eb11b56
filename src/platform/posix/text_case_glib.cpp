/*
 * Lowercases UTF-8 text with GLib's Unicode rules; text that is not valid UTF-8 gives nothing
 * rather than a partial result.
 */
#include <glib.h>

#include "platform/text_case.h"

namespace vastmere::platform {

std::optional<std::string> unicode_lower_case(std::string_view text) {
  const auto len = static_cast<gssize>(text.size());
  if (!g_utf8_validate(text.data(), len, nullptr)) return std::nullopt;
  gchar* lowered = g_utf8_strdown(text.data(), len);
  std::string out(lowered);
  g_free(lowered);
  return out;
}

}  // namespace vastmere::platform
