#include "platform/win32/wide_text.h"

#include <vector>

namespace vastmere::platform {
namespace {

// 100 ns intervals between 1601-01-01 and 1970-01-01.
constexpr std::int64_t kUnixEpoch = 116444736000000000LL;

bool is_letter(wchar_t c) { return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z'); }

// Invalid UTF-8 makes the size query fail, so a bad byte gives nullopt instead of a replacement
// character. Empty input is answered first, since a zero length would also fail the call.
std::optional<std::wstring> strict_wide(std::string_view text) {
  if (text.empty()) return std::wstring();
  const int size = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                         static_cast<int>(text.size()), nullptr, 0);
  if (size <= 0) return std::nullopt;
  std::wstring out(static_cast<std::size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                        out.data(), size);
  return out;
}

// Joins the components of `rest` below `root`, "." dropped and ".." going up no further
// than the first `fixed` components (a share's server and name).
std::optional<std::wstring> resolved_below(std::wstring root, std::wstring_view rest,
                                           std::size_t fixed) {
  std::vector<std::wstring_view> parts;
  std::size_t start = 0;
  // The bound is <= so that the part after the last separator, and an empty rest, are visited too.
  // For example, rest "a\..\b" with fixed 0 pushes a, pops it and pushes b.
  while (start <= rest.size()) {
    std::size_t end = start;
    while (end < rest.size() && !is_separator(rest[end])) ++end;
    const std::wstring_view part = rest.substr(start, end - start);
    if (part == L"..") {
      // A ".." that would climb into the fixed parts is dropped, so "C:\..\x" becomes "\\?\C:\x".
      if (parts.size() > fixed) parts.pop_back();
    } else if (!part.empty() && part != L".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  // For a share, fewer than two parts means the server or share name is missing.
  if (parts.size() < fixed) return std::nullopt;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    // The root already ends in a separator, so one goes only between parts.
    if (i > 0) root.push_back(L'\\');
    root.append(parts[i]);
  }
  return root;
}

}  // namespace

std::wstring to_wide(std::string_view text) {
  if (text.empty()) return {};
  const int size =
      ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  // Without the strict flag, malformed input is replaced rather than refused; a failing call
  // yields empty text.
  if (size <= 0) return {};
  std::wstring out(static_cast<std::size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  return out;
}

std::string to_utf8(std::wstring_view text) {
  if (text.empty()) return {};
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
  if (size <= 0) return {};
  std::string out(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                        nullptr, nullptr);
  return out;
}

std::optional<std::wstring> system_path(std::string_view path) {
  if (path.empty() || path.find('\0') != std::string_view::npos) return std::nullopt;
  std::optional<std::wstring> wide = strict_wide(path);
  if (!wide) return std::nullopt;
  const std::wstring_view w = *wide;
  // Device and extended paths are returned unresolved.
  if (w.starts_with(L"\\\\?\\") || w.starts_with(L"\\\\.\\")) return wide;
  // For example, "C:/a/./b/../c" becomes "\\?\C:\" joined with "a\c".
  if (w.size() >= 3 && is_letter(w[0]) && w[1] == L':' && is_separator(w[2])) {
    std::wstring root = L"\\\\?\\";
    root.append(w.substr(0, 2)).push_back(L'\\');
    return resolved_below(std::move(root), w.substr(3), 0);
  }
  if (w.size() >= 2 && is_separator(w[0]) && is_separator(w[1])) {
    // \\server\share\…: the server and the share are fixed, ".." stops below them.
    auto unc = resolved_below(L"\\\\?\\UNC\\", w.substr(2), 2);
    // An incomplete share such as "\\server" keeps its plain wide form.
    return unc ? unc : wide;
  }
  // Relative paths and drive-relative ones like "C:x" pass through unprefixed.
  return wide;
}

std::string user_path(std::wstring_view path) {
  // 8 is the length of "\\?\UNC\", so "\\?\UNC\srv\sh\f" becomes "\\srv\sh\f".
  if (path.starts_with(L"\\\\?\\UNC\\")) {
    std::wstring unc = L"\\\\";
    unc.append(path.substr(8));
    return to_utf8(unc);
  }
  if (path.starts_with(L"\\\\?\\")) path.remove_prefix(4);
  return to_utf8(path);
}

std::string error_text(DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text;
  if (length > 0 && buffer != nullptr) text = to_utf8(std::wstring_view(buffer, length));
  if (buffer != nullptr) ::LocalFree(buffer);
  // System messages end in a line break, which is trimmed; an unknown code falls back to its
  // number.
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
    text.pop_back();
  }
  if (text.empty()) text = "system error " + std::to_string(code);
  return text;
}

std::string last_error_text() { return error_text(::GetLastError()); }

std::string invalid_path_text() { return error_text(ERROR_INVALID_NAME); }

bool is_separator(char c) { return c == '\\' || c == '/'; }
bool is_separator(wchar_t c) { return c == L'\\' || c == L'/'; }

// Trailing separators are skipped, so "a\b\" gives "b"; a path without any component is returned
// whole.
std::string_view last_component(std::string_view path) {
  std::size_t end = path.size();
  while (end > 0 && is_separator(path[end - 1])) --end;
  std::size_t start = end;
  while (start > 0 && !is_separator(path[start - 1])) --start;
  if (start == end) return path;
  return path.substr(start, end - start);
}

// "C:\a" gives "C:\", "C:\a\b" gives "C:\a", "\x" gives "\" and "x" gives empty text.
std::string parent_path(std::string_view path) {
  std::size_t end = path.size();
  while (end > 0 && is_separator(path[end - 1])) --end;
  while (end > 0 && !is_separator(path[end - 1])) --end;
  if (end == 0) return {};
  // "C:\" keeps its separator; "C:\a\" loses it.
  std::size_t keep = end;
  while (keep > 1 && is_separator(path[keep - 1])) --keep;
  if (keep == 2 && path[1] == ':') return std::string(path.substr(0, 3));
  if (keep == 0 || (keep == 1 && is_separator(path[0]))) return std::string(path.substr(0, end));
  return std::string(path.substr(0, keep));
}

std::string join_path(std::string_view directory, std::string_view name) {
  std::string out(directory);
  // An empty directory yields the name alone.
  if (!out.empty() && !is_separator(out.back())) out.push_back('\\');
  out.append(name);
  return out;
}

std::wstring join_path(std::wstring_view directory, std::wstring_view name) {
  std::wstring out(directory);
  if (!out.empty() && !is_separator(out.back())) out.push_back(L'\\');
  out.append(name);
  return out;
}

// The two 32-bit halves form one count of 100 ns ticks since 1601.
std::int64_t file_time_value(const FILETIME& time) {
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(time.dwHighDateTime) << 32) |
                                   time.dwLowDateTime);
}

std::uint64_t unix_ms(const FILETIME& time) {
  const std::int64_t value = file_time_value(time);
  // Times before 1970 clamp to 0; dividing the ticks by 10000 gives milliseconds.
  if (value < kUnixEpoch) return 0;
  return static_cast<std::uint64_t>((value - kUnixEpoch) / 10000);
}

// Unlike unix_ms there is no clamp, so earlier times come out negative.
std::int64_t unix_ns(std::int64_t file_time) { return (file_time - kUnixEpoch) * 100; }

}  // namespace vastmere::platform
