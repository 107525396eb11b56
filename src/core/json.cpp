#include "core/json.h"

#include <charconv>

#include "core/utf8.h"

namespace vastmere {
namespace {

constexpr char kHex[] = "0123456789abcdef";

void append_escape(std::string& out, unsigned code) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(code >> shift) & 0xF];
}

void append_value(std::string& out, const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      out += "null";
      return;
    case Json::value_t::boolean:
      out += value.get<bool>() ? "true" : "false";
      return;
    case Json::value_t::number_unsigned:
    case Json::value_t::number_integer: {
      // 24 bytes hold any 64-bit value in decimal, sign included.
      char digits[24];
      auto [end, ec] =
          value.is_number_unsigned()
              ? std::to_chars(digits, digits + sizeof digits, value.get<std::uint64_t>())
              : std::to_chars(digits, digits + sizeof digits, value.get<std::int64_t>());
      out.append(digits, end);
      return;
    }
    case Json::value_t::number_float:
      out += value.dump();  // the library's shortest round-trip form; null for NaN
      return;
    case Json::value_t::string:
      append_json_string(out, value.get_ref<const std::string&>());
      return;
    case Json::value_t::array: {
      out += '[';
      bool first = true;
      for (const Json& item : value) {
        if (!first) out += ',';
        first = false;
        append_value(out, item);
      }
      out += ']';
      return;
    }
    case Json::value_t::object: {
      out += '{';
      bool first = true;
      for (auto it = value.begin(); it != value.end(); ++it) {
        if (!first) out += ',';
        first = false;
        append_json_string(out, it.key());
        out += ':';
        append_value(out, it.value());
      }
      out += '}';
      return;
    }
    case Json::value_t::binary:
      out += "null";  // never built by this program
      return;
  }
}

}  // namespace

void append_json_string(std::string& out, std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  out += '"';
  // Plain runs are copied in one append when an escape or the end is reached, not byte by byte.
  std::size_t run = 0;  // start of the bytes not yet copied
  std::size_t i = 0;
  auto flush = [&] { out.append(bytes.data() + run, i - run); };
  while (i < n) {
    const unsigned char b = p[i];
    if (b >= 0x20 && b < 0x80 && b != '"' && b != '\\') {
      ++i;
      continue;
    }
    // A byte of 0x80 or more is kept with the rest of its sequence when utf8_sequence_length
    // reports a nonzero length; a length of zero sends it on to be escaped.
    if (b >= 0x80) {
      if (std::size_t length = utf8_sequence_length(p + i, n - i); length != 0) {
        i += length;
        continue;
      }
    }
    flush();
    switch (b) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        // A control character, or a byte outside valid UTF-8 as its surrogate escape.
        append_escape(out, b < 0x80 ? b : 0xDC00u + b);
    }
    ++i;
    // The escaped byte is consumed, so the next plain run starts after it.
    run = i;
  }
  flush();
  out += '"';
}

std::string to_json_text(const Json& value) {
  std::string out;
  append_value(out, value);
  return out;
}

// Gives the fallback when the value is not an object, the member is missing, or the member is not
// a string.
std::string string_member(const Json& object, std::string_view name, std::string fallback) {
  if (!object.is_object()) return fallback;
  auto it = object.find(name);
  return it != object.end() && it->is_string() ? it->get<std::string>() : fallback;
}

// A floating-point member such as 3.0 is not an integer here and gives the fallback.
std::int64_t integer_member(const Json& object, std::string_view name, std::int64_t fallback) {
  if (!object.is_object()) return fallback;
  auto it = object.find(name);
  return it != object.end() && it->is_number_integer() ? it->get<std::int64_t>() : fallback;
}

}  // namespace vastmere
