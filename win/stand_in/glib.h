// Windows build only: the three GLib calls that platform/path_text.cpp makes, over Win32,
// because Debian has no mingw-w64 GLib. To be deleted once lower_case() takes its case
// mapping from the platform back end instead of GLib (docs/windows.md, "Gaps").
#pragma once

#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <string>

using gchar = char;
using gssize = long long;
using gboolean = int;

inline void g_free(void* p) { std::free(p); }

// As GLib: strict UTF-8 (no overlong forms, surrogates or code points past U+10FFFF) and
// no NUL byte within the first `len` bytes.
inline gboolean g_utf8_validate(const gchar* text, gssize len, const gchar** end) {
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  const auto* stop = p + len;
  while (p < stop) {
    const unsigned char b = *p;
    int extra = 0;
    unsigned long c = 0;
    if (b == 0) break;
    if (b < 0x80) {
      ++p;
      continue;
    }
    if (b >= 0xC2 && b <= 0xDF) {
      extra = 1, c = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      extra = 2, c = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      extra = 3, c = b & 0x07;
    } else {
      break;
    }
    if (stop - p <= extra) break;
    int i = 1;
    for (; i <= extra && (p[i] & 0xC0) == 0x80; ++i) c = (c << 6) | (p[i] & 0x3F);
    if (i <= extra) break;
    if ((extra == 2 && (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF))) ||
        (extra == 3 && (c < 0x10000 || c > 0x10FFFF))) {
      break;
    }
    p += extra + 1;
  }
  if (end != nullptr) *end = reinterpret_cast<const gchar*>(p);
  return p == stop;
}

// Lower case through the invariant locale, in a malloc'd NUL-terminated string, with GLib's
// two context rules: capital sigma is final (U+03C2) unless a letter follows, and dotted
// capital I becomes "i" with a combining dot above.
inline gchar* g_utf8_strdown(const gchar* text, gssize len) {
  std::string out(text, static_cast<std::size_t>(len));
  const int n = static_cast<int>(len);
  const int wide_len = MultiByteToWideChar(CP_UTF8, 0, text, n, nullptr, 0);
  if (wide_len > 0) {
    std::wstring wide(static_cast<std::size_t>(wide_len), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text, n, wide.data(), wide_len);
    std::wstring lowered(static_cast<std::size_t>(wide_len), L'\0');
    const int lowered_len = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, wide.data(),
                                          wide_len, lowered.data(), wide_len, nullptr, nullptr, 0);
    if (lowered_len == wide_len) {
      std::wstring mapped;
      for (int i = 0; i < wide_len; ++i) {
        if (wide[i] == L'\u03A3') {
          WORD type = 0;
          const bool letter_follows = i + 1 < wide_len &&
                                      GetStringTypeW(CT_CTYPE1, &wide[i + 1], 1, &type) &&
                                      (type & C1_ALPHA) != 0;
          mapped += letter_follows ? L'\u03C3' : L'\u03C2';
        } else if (wide[i] == L'\u0130') {
          mapped += L"i\u0307";
        } else {
          mapped += lowered[i];
        }
      }
      const int size = static_cast<int>(mapped.size());
      const int bytes =
          WideCharToMultiByte(CP_UTF8, 0, mapped.data(), size, nullptr, 0, nullptr, nullptr);
      out.assign(static_cast<std::size_t>(bytes), '\0');
      WideCharToMultiByte(CP_UTF8, 0, mapped.data(), size, out.data(), bytes, nullptr, nullptr);
    }
  }
  auto* copy = static_cast<gchar*>(std::malloc(out.size() + 1));
  std::memcpy(copy, out.c_str(), out.size() + 1);
  return copy;
}
