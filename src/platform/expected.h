// A value or an error text. The platform layer reports failures this way so that no
// errno or exception crosses into the engines.
#pragma once

#include <optional>
#include <string>
#include <utility>

namespace vastmere {

template <class T>
class Expected {
 public:
  Expected(T value) : value_(std::move(value)) {}  // NOLINT(google-explicit-constructor)
  static Expected failure(std::string error) { return Expected(std::move(error), 0); }

  bool has_value() const { return value_.has_value(); }
  explicit operator bool() const { return has_value(); }
  const T& value() const { return *value_; }
  T& value() { return *value_; }
  const T& operator*() const { return *value_; }
  const T* operator->() const { return &*value_; }
  const std::string& error() const { return error_; }

 private:
  Expected(std::string error, int) : error_(std::move(error)) {}
  std::optional<T> value_;
  std::string error_;
};

}  // namespace vastmere
