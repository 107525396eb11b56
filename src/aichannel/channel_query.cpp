#include "aichannel/channel_query.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "platform/path_text.h"

namespace vastmere::aichannel {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// How many bytes from `bytes` (non-empty) form a well-formed UTF-8 character, or, when they
// do not, how many belong to the ill-formed subpart that one U+FFFD stands for.
struct Utf8Step {
  std::size_t length;
  bool valid;
};

Utf8Step utf8_step(std::string_view bytes) {
  const auto lead = static_cast<unsigned char>(bytes[0]);
  if (lead < 0x80) return {1, true};
  std::size_t needed = 0;
  // The second byte's range is narrower for some leads: it rules out overlong forms,
  // surrogates and code points above U+10FFFF.
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    needed = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    needed = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    needed = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return {1, false};
  }
  std::size_t length = 1;
  while (length < needed && length < bytes.size()) {
    const auto b = static_cast<unsigned char>(bytes[length]);
    if (b < low || b > high) break;
    ++length;
    low = 0x80;
    high = 0xBF;
  }
  return {length, length == needed};
}

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

template <typename Number>
std::optional<Number> parse_unsigned_decimal(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  Number value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Whether a number that from_chars found out of a double's range lies above it rather than
// below: its decimal magnitude, the digits before the point plus the exponent, decides.
// `number` is in from_chars' general form, in lower case, without a sign.
bool beyond_largest_double(std::string_view number) {
  const std::size_t e = number.find('e');
  const std::string_view mantissa = number.substr(0, e);
  const std::size_t point = std::min(mantissa.find('.'), mantissa.size());
  const std::size_t first = mantissa.find_first_of("123456789");
  if (first == std::string_view::npos) return false;
  std::int64_t magnitude = first < point ? static_cast<std::int64_t>(point - first)
                                         : -static_cast<std::int64_t>(first - point - 1);
  std::int64_t exponent = 0;
  if (e != std::string_view::npos) {
    std::string_view digits = number.substr(e + 1);
    const bool negative = digits.starts_with('-');
    if (negative || digits.starts_with('+')) digits.remove_prefix(1);
    for (char c : digits) {
      // Far beyond any double's exponent, and far from overflowing the sum below.
      exponent = std::min<std::int64_t>(exponent * 10 + (c - '0'), 1'000'000'000);
    }
    if (negative) exponent = -exponent;
  }
  return magnitude + exponent > 0;
}

struct Unit {
  std::string_view suffix;
  double factor;
};

}  // namespace

std::string replace_invalid_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    const Utf8Step step = utf8_step(bytes);
    out.append(step.valid ? bytes.substr(0, step.length) : kReplacement);
    bytes.remove_prefix(step.length);
  }
  return out;
}

std::string percent_decode(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const int high = i + 2 < text.size() ? platform::hex_digit_value(text[i + 1]) : -1;
    const int low = i + 2 < text.size() ? platform::hex_digit_value(text[i + 2]) : -1;
    if (text[i] == '%' && high >= 0 && low >= 0) {
      bytes += static_cast<char>(high * 16 + low);
      i += 2;
    } else {
      bytes += text[i];
    }
  }
  return replace_invalid_utf8(bytes);
}

QueryParameters parse_query(std::string_view query) {
  QueryParameters parameters;
  while (true) {
    const std::size_t amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    const std::size_t eq = piece.find('=');
    parameters.list.push_back(
        {percent_decode(piece.substr(0, eq)),
         eq == std::string_view::npos ? std::string() : percent_decode(piece.substr(eq + 1))});
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return parameters;
}

std::optional<std::string> QueryParameters::first(std::string_view name) const {
  for (const QueryParameter& parameter : list) {
    if (parameter.name == name) return parameter.value;
  }
  return std::nullopt;
}

std::vector<std::string> QueryParameters::all(std::string_view name) const {
  std::vector<std::string> values;
  for (const QueryParameter& parameter : list) {
    if (parameter.name == name) values.push_back(parameter.value);
  }
  return values;
}

std::optional<std::uint32_t> parse_u32_decimal(std::string_view text) {
  return parse_unsigned_decimal<std::uint32_t>(text);
}

std::optional<std::uint64_t> parse_u64_decimal(std::string_view text) {
  return parse_unsigned_decimal<std::uint64_t>(text);
}

std::optional<std::uint64_t> parse_size(std::string_view text) {
  static constexpr Unit kUnits[] = {
      {"kb", 1024.0},          {"mb", 1048576.0},      {"gb", 1073741824.0},
      {"tb", 1099511627776.0}, {"k", 1024.0},          {"m", 1048576.0},
      {"g", 1073741824.0},     {"t", 1099511627776.0}, {"b", 1.0},
  };
  std::string lowered = lower_ascii(platform::trim_space(text));
  std::string_view number = lowered;
  double factor = 1.0;
  for (const Unit& unit : kUnits) {
    if (number.ends_with(unit.suffix)) {
      number.remove_suffix(unit.suffix.size());
      factor = unit.factor;
      break;
    }
  }
  number = platform::trim_space(number);
  // from_chars takes no "+", which people write; a sign after it is still refused.
  if (number.starts_with('+') && !number.starts_with("+-")) number.remove_prefix(1);
  double value = 0;
  const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value,
                                         std::chars_format::general);
  if (number.empty() || end != number.data() + number.size() ||
      (ec != std::errc() && ec != std::errc::result_out_of_range)) {
    return std::nullopt;
  }
  if (ec == std::errc::result_out_of_range) {
    // from_chars leaves the value alone then; what it stands for is 0 or past the top.
    const bool negative = number.starts_with('-');
    if (negative || !beyond_largest_double(number)) return 0;
    return std::numeric_limits<std::uint64_t>::max();
  }
  const double bytes = value * factor;
  if (std::isnan(bytes) || bytes <= 0) return 0;
  // 2^64 is exact as a double; every double below it fits.
  if (bytes >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(bytes);
}

bool flag_is_set(std::optional<std::string_view> value) {
  return value && (value->empty() || *value == "1" || lower_ascii(*value) == "true");
}

}  // namespace vastmere::aichannel
