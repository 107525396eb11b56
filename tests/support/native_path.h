// Paths in the system's own style for tests that compare with what the program reports:
// joining with the native separator, the lookup keys of the tables, and absolute example
// paths for fixtures that never touch the disk.
#pragma once

#include <string>
#include <string_view>

#include "platform/path_style.h"

namespace vastmere::testing {

inline char native_separator() { return platform::native_path_style().separator(); }

// `base` and `relative` joined; `relative` is written with '/' on every system.
inline std::string native_join(std::string base, std::string_view relative) {
  const char separator = native_separator();
  if (!base.empty() && base.back() != separator) base += separator;
  for (const char c : relative) base += c == '/' ? separator : c;
  return base;
}

// How the scan tables and the baseline key a path (lower case on Windows).
inline std::string native_key(std::string_view path) {
  return platform::native_path_style().key(path);
}

// A scan root as the program records it (on Windows a trailing '\' stays).
inline std::string native_scan_root(std::string_view text) {
  return platform::native_path_style().normalize_scan_root(text);
}

// An absolute path written the POSIX way ("/data/photos"), as this system writes it:
// itself on POSIX, on drive C: on Windows ("C:\data\photos").
inline std::string example_path(std::string_view posix) {
#ifdef _WIN32
  return native_join("C:\\", posix.substr(posix.starts_with('/') ? 1 : 0));
#else
  return std::string(posix);
#endif
}

}  // namespace vastmere::testing
