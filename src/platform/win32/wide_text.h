// The boundary between the interfaces' UTF-8 text and the system's UTF-16: conversions,
// paths in the form the system's calls take, the system's error texts and its clock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/win32/windows_api.h"

namespace vastmere::platform {

// UTF-8 → UTF-16 for texts that name no file (environment, labels): bytes that are not
// UTF-8 become U+FFFD.
std::wstring to_wide(std::string_view text);
// UTF-16 → UTF-8; a lone surrogate becomes U+FFFD.
std::string to_utf8(std::wstring_view text);

// A path as the system's calls take it, or nothing when the text cannot name a file: empty,
// a NUL inside, or not valid UTF-8 (a replaced character would name another file). An
// absolute path ("C:\…", "\\server\share\…") gets the \\?\ prefix, so that neither its
// length nor the Win32 name rules (trailing dots, device names) change which file it
// reaches; "." and ".." are resolved and repeated separators merged first, as the system
// itself would. Any other path is passed on as it is.
std::optional<std::wstring> system_path(std::string_view path);
// The user's form of a path the system gave back: without \\?\ or \\?\UNC\, in UTF-8.
std::string user_path(std::wstring_view path);

// The system's text for an error code, without the trailing line break.
std::string error_text(DWORD code);
// error_text(GetLastError()).
std::string last_error_text();
// The text for a path that system_path refused.
std::string invalid_path_text();

bool is_separator(char c);
bool is_separator(wchar_t c);
// The part after the last separator ("C:\a\b" → "b"); the whole text without one.
std::string_view last_component(std::string_view path);
// The part before the last separator, a volume root kept whole ("C:\a" → "C:\"); empty
// when there is none.
std::string parent_path(std::string_view path);
// `directory` and `name` with one separator between them.
std::string join_path(std::string_view directory, std::string_view name);
std::wstring join_path(std::wstring_view directory, std::wstring_view name);

// File times (100 ns since 1601) as Unix times.
std::uint64_t unix_ms(const FILETIME& time);  // 0 before 1970
std::int64_t unix_ns(std::int64_t file_time);
std::int64_t file_time_value(const FILETIME& time);

}  // namespace vastmere::platform
