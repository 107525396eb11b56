/*
 * Implements UTF-8 aware text helpers: trimming Unicode white space from both ends, lower-casing
 * with an ASCII fallback, and byte-level helpers for replacing, collapsing, counting, hex output,
 * joining and checks on addresses and hosts. Trimming goes from trim_space through leading_space
 * or trailing_space to decode_one and is_white_space, one character per step at each end; the
 * other functions stand alone.
 */
#include "platform/path_text.h"

#include <cstdint>
#include <optional>
#include <utility>

#include "platform/text_case.h"

namespace vastmere::platform {
namespace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// The code point that fills `bytes` exactly, or nothing when they are not one valid
// UTF-8 sequence (an overlong form of a space is not a space).
std::optional<char32_t> decode_one(std::string_view bytes) {
  if (bytes.empty()) return std::nullopt;
  const auto lead = static_cast<unsigned char>(bytes[0]);
  std::size_t len = 0;
  char32_t cp = 0;
  if (lead < 0x80) {
    len = 1;
    cp = lead;
  } else if ((lead & 0xE0) == 0xC0) {
    len = 2;
    cp = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    len = 3;
    cp = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    len = 4;
    cp = lead & 0x07;
  } else {
    return std::nullopt;
  }
  // The bytes must be exactly one sequence, so a cut-off sequence or extra bytes give nothing.
  if (bytes.size() != len) return std::nullopt;
  for (std::size_t i = 1; i < len; ++i) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (!is_continuation(b)) return std::nullopt;
    cp = (cp << 6) | (b & 0x3F);
  }
  // Indexed by length: the smallest code point each length may encode. For example C0 A0 decodes
  // to 0x20 with length 2, below 0x80, so it is rejected.
  static constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kSmallest[len]) return std::nullopt;
  return cp;
}

// Length of the character that starts at the front, if it is white space.
std::size_t leading_space(std::string_view text) {
  // The text must not be empty; trim_space checks this first. A continuation or invalid lead byte
  // falls to length 4, and decode_one then rejects it.
  const auto lead = static_cast<unsigned char>(text[0]);
  const std::size_t len = lead < 0x80             ? 1
                          : (lead & 0xE0) == 0xC0 ? 2
                          : (lead & 0xF0) == 0xE0 ? 3
                                                  : 4;
  // A cut-off character at the end counts as no space, which stops the trim.
  if (len > text.size()) return 0;
  const auto cp = decode_one(text.substr(0, len));
  return cp && is_white_space(*cp) ? len : 0;
}

// Length of the character that ends the text, if it is white space.
std::size_t trailing_space(std::string_view text) {
  // Steps back over at most three continuation bytes to find the lead. For example, "a" followed
  // by E3 80 80 (U+3000): start goes 3, 2, 1, stops at E3, and the result is 3.
  std::size_t start = text.size() - 1;
  while (start > 0 && text.size() - start < 4 &&
         is_continuation(static_cast<unsigned char>(text[start]))) {
    --start;
  }
  const auto cp = decode_one(text.substr(start));
  return cp && is_white_space(*cp) ? text.size() - start : 0;
}

}  // namespace

std::string_view trim_space(std::string_view text) {
  while (!text.empty()) {
    const std::size_t n = leading_space(text);
    // Stops at the first character that is not space, so interior spaces stay.
    if (n == 0) break;
    text.remove_prefix(n);
  }
  while (!text.empty()) {
    const std::size_t n = trailing_space(text);
    if (n == 0) break;
    text.remove_suffix(n);
  }
  return text;
}

std::string lower_case(std::string_view text) {
  if (text.empty()) return {};
  // Without a result from unicode_lower_case, only A to Z are lowered and every other byte is
  // kept.
  if (auto lowered = unicode_lower_case(text)) return *std::move(lowered);
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string replace_char(std::string_view text, char from, char to) {
  std::string out(text);
  for (char& c : out) {
    if (c == from) c = to;
  }
  return out;
}

std::string collapse_runs(std::string_view text, char c) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    // A `c` is dropped only right after another `c`, so "a//b///" becomes "a/b/".
    if (ch == c && !out.empty() && out.back() == c) continue;
    out.push_back(ch);
  }
  return out;
}

std::size_t count_chars(std::string_view text) {
  std::size_t n = 0;
  for (char ch : text) {
    // Every byte that is not a continuation counts as one, invalid lead bytes included.
    if (!is_continuation(static_cast<unsigned char>(ch))) ++n;
  }
  return n;
}

bool is_web_address(std::string_view text) {
  if (!text.starts_with("http://") && !text.starts_with("https://")) return false;
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    // Bytes up to 0x20 cover space and controls; bytes from 0x80 pass, so non-ASCII text is
    // allowed.
    if (b <= 0x20 || b == 0x7F || c == '"') return false;
  }
  return true;
}

bool is_loopback_host(std::string_view host) {
  std::string lowered(host);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  const bool ipv4_literal =
      !lowered.empty() && lowered.find_first_not_of("0123456789.") == std::string::npos;
  return lowered == "localhost" || lowered == "[::1]" || lowered == "::1" ||
         (ipv4_literal && lowered.starts_with("127."));
}

std::string hex_text(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    // High nibble first: byte 0xA5 gives "a5".
    hex.push_back(kDigits[b >> 4]);
    hex.push_back(kDigits[b & 0x0F]);
  }
  return hex;
}

std::string join(const std::set<std::string>& items, char separator) {
  std::string out;
  for (const std::string& item : items) {
    if (!out.empty()) out.push_back(separator);
    out += item;
  }
  return out;
}

int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  // Any other character, white space included, gives -1.
  return -1;
}

}  // namespace vastmere::platform
