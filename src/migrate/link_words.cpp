/*
 * Rewrites the word junction in messages into the Linux term on every system but Windows, and
 * drops a space that set it apart from Chinese text.
 */
#include "migrate/link_words.h"

#include "platform/path_style.h"

namespace vastmere::migrate {
namespace {

// A space that only set the Latin word apart from Chinese text.
bool spacer(const std::string& text, std::size_t space, std::size_t beyond) {
  return space < text.size() && text[space] == ' ' && beyond < text.size() &&
         static_cast<unsigned char>(text[beyond]) >= 0x80;
}

}  // namespace

std::string in_user_words(std::string_view text) {
  std::string out(text);
  if (platform::native_path_style().name() == "windows") return out;
  constexpr std::string_view kWindows = "junction";
  constexpr std::string_view kLinux = "符号链接";
  std::size_t at = out.find(kWindows);
  while (at != std::string::npos) {
    std::size_t begin = at;
    std::size_t end = at + kWindows.size();
    // A space counts only when the byte beyond it is 0x80 or above, part of a UTF-8 character, so
    // "创建 junction 失败" becomes "创建符号链接失败" while spaces next to Latin text stay.
    if (begin >= 2 && spacer(out, begin - 1, begin - 2)) --begin;
    if (spacer(out, end, end + 1)) ++end;
    out.replace(begin, end - begin, kLinux);
    at = out.find(kWindows, begin + kLinux.size());
  }
  return out;
}

}  // namespace vastmere::migrate
