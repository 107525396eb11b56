// A command's reply: a JSON value (null when there is nothing to return) or an error text.
#pragma once

#include <string>
#include <utility>

#include "core/json.h"

namespace vastmere {

class Reply {
 public:
  static Reply ok(Json value = nullptr) { return Reply(true, std::move(value), {}); }
  static Reply error(std::string text) { return Reply(false, nullptr, std::move(text)); }

  bool is_ok() const { return ok_; }
  const Json& value() const { return value_; }
  const std::string& error_text() const { return error_; }

 private:
  Reply(bool ok, Json value, std::string error)
      : ok_(ok), value_(std::move(value)), error_(std::move(error)) {}
  bool ok_;
  Json value_;
  std::string error_;
};

}  // namespace vastmere
