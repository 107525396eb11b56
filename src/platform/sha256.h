// SHA-256 of what an update downloaded, for the statement its signature covers. The file
// is read piece by piece: a program of hundreds of megabytes is never held in memory.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/expected.h"

namespace vastmere::platform {

// SHA-256 fed as the data passes.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void add(std::string_view bytes);
  // The digest as 64 lowercase hex digits; the hash is finished by it.
  std::string hex_digest();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The SHA-256 of a regular file's bytes as lowercase hex; a failure when it cannot be read,
// is not a regular file of its own name or holds more than `max_bytes`.
Expected<std::string> file_sha256(const std::string& path, std::uint64_t max_bytes);

}  // namespace vastmere::platform
