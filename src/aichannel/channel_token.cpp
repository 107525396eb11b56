/*
 * Keeps the channel's access token in a JSON file in the data directory. stored_token reads,
 * parses and checks the file; load_or_create_token falls back to a fresh token and tries to save
 * it; same_token compares a presented token against it. A stored token counts only when, after
 * trimming, it has at least 32 hex digits in either case.
 */
#include "aichannel/channel_token.h"

#include <cstdint>
#include <optional>

#include "core/data_dir.h"
#include "core/json.h"
#include "platform/path_style.h"
#include "platform/state_files.h"
#include "platform/system.h"

namespace vastmere::aichannel {
namespace {

constexpr std::uint64_t kMaxFileBytes = 64 * 1024;
constexpr std::size_t kMinTokenDigits = 32;

// No data directory means nothing can be read or saved; load_or_create_token then returns a fresh
// token every time.
std::optional<std::string> token_file_path() {
  auto directory = data_directory();
  if (!directory) return std::nullopt;
  return *directory + platform::native_path_style().separator() + kTokenFileName;
}

std::string trimmed(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n\f\v";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return std::string(text.substr(first, text.find_last_not_of(kSpace) - first + 1));
}

// A token planted in the file (or written by hand) must be as hard to guess as one of ours.
bool unguessable(std::string_view token) {
  return token.size() >= kMinTokenDigits &&
         token.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos;
}

std::optional<std::string> stored_token() {
  const auto path = token_file_path();
  if (!path) return std::nullopt;
  auto text = platform::read_file(*path, kMaxFileBytes);
  // Both the outer read result and the content inside it must be present.
  if (!text || !text->has_value()) return std::nullopt;
  auto doc = parse_json_text(**text);
  if (!doc || !doc->is_object()) return std::nullopt;
  const auto found = doc->find("token");
  if (found == doc->end() || !found->is_string()) return std::nullopt;
  std::string token = trimmed(found->get<std::string>());
  if (!unguessable(token)) return std::nullopt;
  return token;
}

}  // namespace

std::string new_token() { return platform::random_hex(16); }

std::string load_or_create_token() {
  if (auto token = stored_token()) return *token;
  std::string token = new_token();
  // The save result is ignored, so a token that could not be written is still used for this run.
  save_token(token);
  return token;
}

bool save_token(std::string_view token) {
  const auto path = token_file_path();
  if (!path) return false;
  const Json doc = {{"token", std::string(token)}, {"v", 1}};
  return platform::write_file_atomic(*path, to_json_text(doc), platform::FileAccess::kOwnerOnly)
      .has_value();
}

// The shorter text is padded with zero bytes and a length mismatch sets differ from the start. For
// example, "ab" against "abc" loops 3 times and fails. An empty stored token never matches, even
// an empty presented one.
bool same_token(std::string_view presented, std::string_view token) {
  // Every byte of the longer text is looked at, whatever matched before.
  const std::size_t length = presented.size() > token.size() ? presented.size() : token.size();
  unsigned char differ = presented.size() == token.size() ? 0 : 1;
  for (std::size_t i = 0; i < length; ++i) {
    const auto a = static_cast<unsigned char>(i < presented.size() ? presented[i] : 0);
    const auto b = static_cast<unsigned char>(i < token.size() ? token[i] : 0);
    differ |= static_cast<unsigned char>(a ^ b);
  }
  return differ == 0 && !token.empty();
}

}  // namespace vastmere::aichannel
