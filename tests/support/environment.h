// Setting and removing environment variables in tests, on either system, and the name of
// the variable that moves the application's data directory. Test code: it may use the
// system directly.
#pragma once

#ifdef _WIN32
#include <windows.h>

#include <stdlib.h>
#else
#include <stdlib.h>
#endif

#include <cstddef>
#include <optional>
#include <string>
#include <utility>

namespace vastmere::testing {

// The variable whose value is the folder the application keeps its data directory in:
// %APPDATA% on Windows, $XDG_DATA_HOME elsewhere.
#ifdef _WIN32
inline constexpr const char* kDataHomeVariable = "APPDATA";
#else
inline constexpr const char* kDataHomeVariable = "XDG_DATA_HOME";
#endif

#ifdef _WIN32
namespace detail {
inline std::wstring wide(const std::string& text) {
  if (text.empty()) return {};
  const int n =
      ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring result(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), n);
  return result;
}
inline std::string narrow(const std::wstring& text) {
  if (text.empty()) return {};
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                      nullptr, 0, nullptr, nullptr);
  std::string result(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), n,
                        nullptr, nullptr);
  return result;
}
}  // namespace detail
#endif

// The variable's value (UTF-8), or none when it is not set.
inline std::optional<std::string> get_env(const std::string& name) {
#ifdef _WIN32
  // The process's own block, which child processes inherit and the back end reads.
  const std::wstring key = detail::wide(name);
  const DWORD size = ::GetEnvironmentVariableW(key.c_str(), nullptr, 0);
  if (size == 0) return std::nullopt;
  std::wstring value(size, L'\0');
  const DWORD length = ::GetEnvironmentVariableW(key.c_str(), value.data(), size);
  value.resize(length < size ? length : 0);
  return detail::narrow(value);
#else
  const char* value = ::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
#endif
}

inline void set_env(const std::string& name, const std::string& value) {
#ifdef _WIN32
  // Both the process's block and the C runtime's copy, which getenv reads.
  const std::wstring key = detail::wide(name);
  ::SetEnvironmentVariableW(key.c_str(), detail::wide(value).c_str());
  ::_wputenv_s(key.c_str(), detail::wide(value).c_str());
#else
  ::setenv(name.c_str(), value.c_str(), 1);
#endif
}

inline void unset_env(const std::string& name) {
#ifdef _WIN32
  const std::wstring key = detail::wide(name);
  ::_wputenv_s(key.c_str(), L"");  // an empty value removes it from the runtime's copy
  ::SetEnvironmentVariableW(key.c_str(), nullptr);
#else
  ::unsetenv(name.c_str());
#endif
}

// Puts a variable back as it was (set to its old value or unset) when it goes.
class SavedEnv {
 public:
  explicit SavedEnv(std::string name) : name_(std::move(name)), old_(get_env(name_)) {}
  SavedEnv(const SavedEnv&) = delete;
  SavedEnv& operator=(const SavedEnv&) = delete;
  ~SavedEnv() { restore(); }
  void restore() const {
    if (old_) {
      set_env(name_, *old_);
    } else {
      unset_env(name_);
    }
  }

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// Whether the tests run under Wine, which stands in for Windows here with gaps of its own.
inline bool under_wine() {
#ifdef _WIN32
  const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
  return false;
#endif
}

}  // namespace vastmere::testing
