#include "platform/text_case.h"

#include "platform/win32/wide_text.h"

namespace vastmere::platform {

std::optional<std::string> unicode_lower_case(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  if (text.empty()) return std::string();
  const int n = static_cast<int>(text.size());
  // Strict: overlong forms, surrogates and code points past U+10FFFF are refused.
  const int wide_len =
      MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), n, nullptr, 0);
  if (wide_len <= 0) return std::nullopt;
  std::wstring wide(static_cast<std::size_t>(wide_len), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), n, wide.data(), wide_len);
  std::wstring lowered(static_cast<std::size_t>(wide_len), L'\0');
  if (LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, wide.data(), wide_len, lowered.data(),
                    wide_len, nullptr, nullptr, 0) != wide_len) {
    return std::nullopt;
  }
  // The two context rules the invariant table lacks: capital sigma is final unless a letter
  // follows, and dotted capital I becomes "i" with a combining dot above.
  std::wstring mapped;
  mapped.reserve(lowered.size());
  for (std::size_t i = 0; i < wide.size(); ++i) {
    if (wide[i] == L'\u03A3') {
      WORD type = 0;
      const bool letter_follows = i + 1 < wide.size() &&
                                  GetStringTypeW(CT_CTYPE1, &wide[i + 1], 1, &type) &&
                                  (type & C1_ALPHA) != 0;
      mapped += letter_follows ? L'\u03C3' : L'\u03C2';
    } else if (wide[i] == L'\u0130') {
      mapped += L"i\u0307";
    } else {
      mapped += lowered[i];
    }
  }
  return to_utf8(mapped);
}

}  // namespace vastmere::platform
