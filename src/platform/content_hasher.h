// The content hash of a copy (XXH3, 128 bits), fed block by block as the data passes, for
// both back ends' copies and checks.
#pragma once

#include <xxhash.h>

#include <cstddef>

#include "platform/file_copy.h"

namespace vastmere::platform {

class ContentHasher {
 public:
  ContentHasher() : state_(XXH3_createState()) { XXH3_128bits_reset(state_); }
  ContentHasher(const ContentHasher&) = delete;
  ContentHasher& operator=(const ContentHasher&) = delete;
  ~ContentHasher() { XXH3_freeState(state_); }
  void add(const void* data, std::size_t size) { XXH3_128bits_update(state_, data, size); }
  ContentHash digest() const {
    const XXH128_hash_t h = XXH3_128bits_digest(state_);
    return {h.low64, h.high64};
  }

 private:
  XXH3_state_t* state_;
};

}  // namespace vastmere::platform
