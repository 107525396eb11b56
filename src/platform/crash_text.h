// What both crash hooks build a report from without allocating, as formatting functions may
// allocate and a crashed heap cannot be trusted: text written into a fixed buffer, and the
// frames of a captured stack from the crash on.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vastmere::platform {

class FixedText {
 public:
  FixedText(char* out, std::size_t capacity) : out_(out), capacity_(capacity) {
    if (capacity_ > 0) out_[0] = '\0';
  }
  FixedText& add(const char* text) {
    while (text != nullptr && *text != '\0' && size_ + 1 < capacity_) out_[size_++] = *text++;
    terminate();
    return *this;
  }
  FixedText& hex(std::uintptr_t value) {
    char digits[2 * sizeof value];
    int count = 0;
    do {
      digits[count++] = "0123456789abcdef"[value & 0xF];
      value >>= 4;
    } while (value != 0);
    add("0x");
    while (count > 0 && size_ + 1 < capacity_) out_[size_++] = digits[--count];
    terminate();
    return *this;
  }
  std::size_t size() const { return size_; }

 private:
  void terminate() {
    if (capacity_ > 0) out_[size_] = '\0';
  }
  char* out_;
  std::size_t capacity_;
  std::size_t size_ = 0;
};

// The frames capture_stack reports from a stack the system captured (innermost first):
// from `start_pc` when it is among them, else from `first` on; each a call, one byte before
// its return address, except an exact start.
inline int pick_frames(void* const* raw, int depth, const void** frames, int max_frames,
                       const void* start_pc, int first) noexcept {
  if (start_pc != nullptr) {
    for (int i = 0; i < depth; ++i) {
      if (raw[i] == start_pc) {
        first = i;
        break;
      }
    }
  }
  int count = 0;
  for (int i = first; i < depth && count < max_frames; ++i) {
    // Past the thread's first frame some unwinders report what is no address.
    const auto value = reinterpret_cast<std::uintptr_t>(raw[i]);
    if (value == 0 || value == UINTPTR_MAX) break;
    // A return address may already lie past the end of a function that ends in a call
    // that does not return; one byte back is inside the call instruction.
    const bool exact = start_pc != nullptr && raw[i] == start_pc;
    frames[count++] = exact ? raw[i] : static_cast<const char*>(raw[i]) - 1;
  }
  return count;
}

}  // namespace vastmere::platform
