// The AI channel's access token and its file "ai-channel.json" in the data directory. The
// token is 32 lowercase hex digits straight from the system's random source; the file is
// the owner's alone and replaced whole, so it is never seen half written.
#pragma once

#include <string>
#include <string_view>

namespace vastmere::aichannel {

inline constexpr const char* kTokenFileName = "ai-channel.json";

std::string new_token();

// The stored token; when the file is missing, unreadable, not JSON or holds no token of
// at least 32 hex digits, a fresh one, which is written (a failed write leaves it in
// memory only).
std::string load_or_create_token();

// Writes {"token":…,"v":1}; false when it could not be written.
bool save_token(std::string_view token);

// Compares in a time that depends on the lengths only, not on where the texts differ.
bool same_token(std::string_view presented, std::string_view token);

}  // namespace vastmere::aichannel
