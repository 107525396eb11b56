// A value or an error: usually a text; where a caller must tell failures apart, a small
// record of its own. The platform layer reports failures this way so that no errno or
// exception crosses into the engines.
#pragma once

#include <optional>
#include <string>
#include <utility>

namespace vastmere {

template <class T, class E = std::string>
class Expected {
 public:
  Expected(T value) : value_(std::move(value)) {}  // NOLINT(google-explicit-constructor)
  static Expected failure(E error) { return Expected(std::move(error), 0); }

  bool has_value() const { return value_.has_value(); }
  explicit operator bool() const { return has_value(); }
  const T& value() const { return *value_; }
  T& value() { return *value_; }
  const T& operator*() const { return *value_; }
  const T* operator->() const { return &*value_; }
  const E& error() const { return error_; }

 private:
  Expected(E error, int) : error_(std::move(error)) {}
  std::optional<T> value_;
  E error_;
};

}  // namespace vastmere
