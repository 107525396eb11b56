// Well-formed UTF-8, as the JSON text needs it: file names may be any bytes.
#pragma once

#include <cstddef>

namespace vastmere {

// Length of the well-formed UTF-8 sequence of a non-ASCII lead byte at p (n bytes
// available), or 0. Overlong forms, surrogates and code points above U+10FFFF are not
// well formed.
inline std::size_t utf8_sequence_length(const unsigned char* p, std::size_t n) {
  const unsigned char b = p[0];
  auto cont = [&](std::size_t i, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
    return i < n && p[i] >= lo && p[i] <= hi;
  };
  if (b >= 0xC2 && b <= 0xDF) return cont(1) ? 2 : 0;
  if (b == 0xE0) return cont(1, 0xA0) && cont(2) ? 3 : 0;
  if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) return cont(1) && cont(2) ? 3 : 0;
  if (b == 0xED) return cont(1, 0x80, 0x9F) && cont(2) ? 3 : 0;
  if (b == 0xF0) return cont(1, 0x90) && cont(2) && cont(3) ? 4 : 0;
  if (b >= 0xF1 && b <= 0xF3) return cont(1) && cont(2) && cont(3) ? 4 : 0;
  if (b == 0xF4) return cont(1, 0x80, 0x8F) && cont(2) && cont(3) ? 4 : 0;
  return 0;
}

}  // namespace vastmere
