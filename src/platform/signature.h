// Detached Ed25519 signatures, which an update's file must carry before it replaces the
// program.
#pragma once

#include <string>
#include <string_view>

#include "platform/expected.h"

namespace vastmere::platform {

// The bytes of standard base64 text (with padding); a failure for anything else.
Expected<std::string> decode_base64(std::string_view text);

// True when `signature` (64 bytes) is `message` signed with the key whose public half is
// `public_key` (32 bytes).
bool ed25519_signature_matches(std::string_view public_key, std::string_view message,
                               std::string_view signature);

}  // namespace vastmere::platform
