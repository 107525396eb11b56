// The AI channel's small text rules: query parameters, decimal numbers, sizes with a unit
// and flags. Pure; what a request sends is read once here, the same way for every endpoint.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vastmere::aichannel {

// The bytes with every ill-formed UTF-8 sequence replaced by U+FFFD: one per maximal
// subpart, as the Unicode standard recommends (a cut-off "中" is one U+FFFD, a stray
// continuation byte is one each).
std::string replace_invalid_utf8(std::string_view bytes);

// "%" and two hex digits (either case) become that byte; anything else, "+" and a "%"
// without two hex digits after it included, stays as it is. The bytes are then read as
// UTF-8 (replace_invalid_utf8).
std::string percent_decode(std::string_view text);

struct QueryParameter {
  std::string name;
  std::string value;

  bool operator==(const QueryParameter&) const = default;
};

struct QueryParameters {
  std::vector<QueryParameter> list;  // in the order of the query

  // The value of the first parameter of that name.
  std::optional<std::string> first(std::string_view name) const;
  // The values of every parameter of that name, in order.
  std::vector<std::string> all(std::string_view name) const;
};

// Splits at every "&", then each piece at its first "=" (no "=": the value is empty), and
// decodes both halves. An empty piece, as in "a=1&&b=2" or an empty query, is a parameter
// with empty name and value: no endpoint has a parameter without a name.
QueryParameters parse_query(std::string_view query);

// An optional "+", then one or more ASCII digits and nothing else (no white space), within
// the type's range.
std::optional<std::uint32_t> parse_u32_decimal(std::string_view text);
std::optional<std::uint64_t> parse_u64_decimal(std::string_view text);

// A byte count such as "1.5GB", "100 mb", "10m", "512k", "2b" or "7": trimmed, any letter
// case, units in powers of 1024, fractions allowed. The number is what std::from_chars
// reads in its general format, after an optional "+": so "1e3" and "inf" are numbers too.
// The product is cut to whole bytes; a negative product or NaN is 0, one beyond the range
// is the largest value. Nothing when there is no number, or something follows it.
std::optional<std::uint64_t> parse_size(std::string_view text);

// A flag parameter is set when present with an empty value, "1" or "true" in any case.
bool flag_is_set(std::optional<std::string_view> value);

}  // namespace vastmere::aichannel
