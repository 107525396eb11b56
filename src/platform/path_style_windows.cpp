// The product's own path rules: drive letters, "\" as separator, keys in lower case.
#include <algorithm>
#include <set>

#include "platform/path_style.h"
#include "platform/path_text.h"

namespace vastmere::platform {
namespace {

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// A letter, ":" and then nothing but backslashes (possibly none).
bool is_bare_drive(std::string_view s) {
  // Accepts "C:", "c:\" and "C:\\\\", but not "C:\x" or "C".
  if (s.size() < 2 || !is_ascii_letter(s[0]) || s[1] != ':') return false;
  return std::all_of(s.begin() + 2, s.end(), [](char c) { return c == '\\'; });
}

class WindowsPathStyle final : public PathStyle {
 public:
  std::string_view name() const override { return "windows"; }
  char separator() const override { return '\\'; }

  std::string key(std::string_view path) const override { return lower_case(path); }

  std::string normalize_scan_root(std::string_view text) const override {
    std::string s = collapse_runs(replace_char(trim_space(text), '/', '\\'), '\\');
    if (is_bare_drive(s)) return std::string{ascii_upper(s[0]), ':', '\\'};
    return s;
  }

  std::string normalize_arg(std::string_view text) const override {
    std::string s(trim_space(text));
    // Over three characters, so a root such as "C:\" keeps its backslash, while "C:\dir\" becomes
    // "C:\dir".
    if (s.size() > 3) {
      while (!s.empty() && s.back() == '\\') s.pop_back();
    }
    return s;
  }

  std::string normalize_channel_path(std::string_view text) const override {
    std::string_view t = trim_space(text);
    while (!t.empty() && t.front() == '"') t.remove_prefix(1);
    while (!t.empty() && t.back() == '"') t.remove_suffix(1);
    std::string s = replace_char(t, '/', '\\');
    std::size_t chars = count_chars(s);
    // A drive named alone gets its root, so "c:" becomes "c:\". The loop below stops at three
    // characters and keeps that backslash, while "C:/Dir//" ends as "c:\dir" once lower-cased.
    if (chars == 2 && s.back() == ':') {
      s.push_back('\\');
      ++chars;
    }
    for (; chars > 3 && s.back() == '\\'; --chars) s.pop_back();
    return lower_case(s);
  }

  bool is_local_drive_path(std::string_view path) const override {
    return path.size() >= 3 && is_ascii_letter(path[0]) && path[1] == ':' && path[2] == '\\';
  }

  std::string volume_root(std::string_view path, std::span<const std::string>) const override {
    if (!is_local_drive_path(path)) return {};
    // The root is built from the drive letter alone, upper-cased, so "c:\x\y" gives "C:\".
    return std::string{ascii_upper(path[0]), ':', '\\'};
  }

  bool same_volume(std::string_view a, std::string_view b, const DeviceOf&) const override {
    // Compares drive letters only, ignoring case, so "C:\a" and "c:\b" share a volume; the device
    // callback is never consulted.
    return is_local_drive_path(a) && is_local_drive_path(b) &&
           ascii_lower(a[0]) == ascii_lower(b[0]);
  }

  // The system's calls take NUL-terminated text: a NUL would silently cut the path short.
  std::string path_problem(std::string_view path) const override {
    return path.find('\0') == std::string_view::npos ? std::string()
                                                     : "it contains a NUL character";
  }

  bool is_reserved_directory_name(std::string_view name) const override {
    std::string lowered(name);
    // Lower-cases ASCII letters only, so "System Volume Information" matches while other
    // characters are compared unchanged.
    std::transform(lowered.begin(), lowered.end(), lowered.begin(), ascii_lower);
    return lowered == "recovery" || lowered == "$winreagent" ||
           lowered == "system volume information";
  }

  std::string scope_key(std::span<const std::string> paths,
                        std::span<const std::string>) const override {
    std::set<std::string> roots;
    for (const auto& path : paths) {
      // The third character may be anything: "c:foo" still lies on drive C.
      const std::string s = lower_case(replace_char(trim_space(path), '/', '\\'));
      // Needs at least three characters, so "c:" alone adds nothing. The std::set sorts and
      // removes duplicates: "D:\x", "c:\y" and "C:\z" give "c:\,d:\".
      if (count_chars(s) >= 3 && s[0] >= 'a' && s[0] <= 'z' && s[1] == ':') {
        roots.insert(std::string{s[0], ':', '\\'});
      }
    }
    return join(roots, ',');
  }
};

}  // namespace

const PathStyle& windows_path_style() {
  // Built once, on the first call, and shared by every caller afterwards.
  static const WindowsPathStyle style;
  return style;
}

}  // namespace vastmere::platform
