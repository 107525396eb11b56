// A streaming JSON reader: it reports values as events instead of building a tree, so
// large state files can be read into compact tables. Iterative, depth-limited, and
// lossless for the lone surrogate escapes described in core/json.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/json.h"

namespace vastmere {

// Returning false from an event ends the read as a failure.
class JsonEvents {
 public:
  virtual ~JsonEvents() = default;
  virtual bool null() = 0;
  virtual bool boolean(bool value) = 0;
  virtual bool number_integer(std::int64_t value) = 0;
  virtual bool number_unsigned(std::uint64_t value) = 0;
  virtual bool number_float(double value) = 0;
  virtual bool string(std::string& value) = 0;
  virtual bool key(std::string& name) = 0;
  virtual bool start_object() = 0;
  virtual bool end_object() = 0;
  virtual bool start_array() = 0;
  virtual bool end_array() = 0;
};

// Reads one whole text (whitespace around it allowed). Empty on success, else the error
// text; an event that returned false gives "stopped by the reader".
std::string read_json_events(std::string_view text, JsonEvents& events,
                             std::size_t max_depth = kMaxJsonDepth);

}  // namespace vastmere
