// Process facilities on Windows.
#include "platform/win32/windows_api.h"
// After windows.h:
#include <bcrypt.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string_view>

#include "platform/path_text.h"
#include "platform/system.h"
#include "platform/win32/security.h"
#include "platform/win32/wide_text.h"

namespace vastmere::platform {
namespace {

// Not in every SDK's headers: a thread already in background mode.
constexpr DWORD kAlreadyBackground = 400;

bool is_directory(const std::wstring& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// One argument as CommandLineToArgvW and the C runtime read it back: quoted when it holds
// white space or a quote, with the backslashes before a quote doubled.
void append_quoted(std::wstring& line, std::wstring_view arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
    line.append(arg);
    return;
  }
  line.push_back(L'"');
  std::size_t backslashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      line.append(backslashes * 2 + 1, L'\\');
    } else {
      line.append(backslashes, L'\\');
    }
    backslashes = 0;
    line.push_back(c);
  }
  line.append(backslashes * 2, L'\\');
  line.push_back(L'"');
}

// The name of an environment entry; "=C:=C:\dir" (a drive's current directory) is "=C:".
std::wstring_view entry_name(std::wstring_view entry) {
  const std::size_t equals = entry.find(L'=', 1);
  return entry.substr(0, equals);
}

bool same_name(std::wstring_view a, std::wstring_view b) {
  return ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// Our environment with the extra entries added or replacing, as CreateProcessW takes it:
// sorted by name without regard to case, each entry NUL-terminated, one more NUL at the end.
std::wstring environment_block(const std::vector<std::string>& extra_environment) {
  std::vector<std::wstring> extras;
  for (const std::string& entry : extra_environment) extras.push_back(to_wide(entry));
  std::vector<std::wstring> entries;
  if (wchar_t* block = ::GetEnvironmentStringsW()) {
    for (const wchar_t* entry = block; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
      const std::wstring_view text(entry);
      const bool replaced = std::any_of(extras.begin(), extras.end(), [&](const auto& extra) {
        return same_name(entry_name(extra), entry_name(text));
      });
      if (!replaced) entries.emplace_back(text);
    }
    ::FreeEnvironmentStringsW(block);
  }
  entries.insert(entries.end(), extras.begin(), extras.end());
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    const std::wstring_view na = entry_name(a);
    const std::wstring_view nb = entry_name(b);
    return ::CompareStringOrdinal(na.data(), static_cast<int>(na.size()), nb.data(),
                                  static_cast<int>(nb.size()), TRUE) == CSTR_LESS_THAN;
  });
  std::wstring out;
  for (const std::wstring& entry : entries) {
    out.append(entry);
    out.push_back(L'\0');
  }
  if (entries.empty()) out.push_back(L'\0');
  out.push_back(L'\0');
  return out;
}

// The program to start: a path as given; a bare name looked up in PATH only, never in the
// current directory, which the system's own search would try first.
std::wstring program_path(const std::string& executable) {
  std::wstring wide = to_wide(executable);
  if (wide.find_first_of(L"\\/:") != std::wstring::npos) return wide;
  const DWORD path_size = ::GetEnvironmentVariableW(L"PATH", nullptr, 0);
  if (path_size == 0) return {};
  std::wstring search(path_size, L'\0');
  search.resize(::GetEnvironmentVariableW(L"PATH", search.data(), path_size));
  std::wstring found(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::SearchPathW(search.c_str(), wide.c_str(), L".exe",
                                  static_cast<DWORD>(found.size()), found.data(), nullptr);
    if (n == 0) return {};
    if (n < found.size()) {
      found.resize(n);
      return found;
    }
    found.resize(n);
  }
}

}  // namespace

std::string os_description() { return "windows x86_64"; }

Expected<std::string> roaming_app_data_dir() {
  // %APPDATA% names the folder in every session; where it is missing or not absolute, the
  // known folder does. Honouring it lets a test or a portable setup move the data.
  std::wstring variable(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n =
        ::GetEnvironmentVariableW(L"APPDATA", variable.data(), static_cast<DWORD>(variable.size()));
    if (n < variable.size()) {
      variable.resize(n);
      break;
    }
    variable.resize(n);
  }
  const bool absolute =
      (variable.size() >= 3 && variable[1] == L':' && is_separator(variable[2])) ||
      variable.starts_with(L"\\\\");
  if (absolute) return to_utf8(variable);
  wchar_t* folder = nullptr;
  const HRESULT hr = ::SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &folder);
  if (FAILED(hr) || folder == nullptr) {
    if (folder != nullptr) ::CoTaskMemFree(folder);
    return Expected<std::string>::failure(error_text(static_cast<DWORD>(hr)));
  }
  std::string path = to_utf8(folder);
  ::CoTaskMemFree(folder);
  return path;
}

Expected<std::string> home_directory() {
  wchar_t* folder = nullptr;
  const HRESULT hr = ::SHGetKnownFolderPath(FOLDERID_Profile, 0, nullptr, &folder);
  if (FAILED(hr) || folder == nullptr) {
    if (folder != nullptr) ::CoTaskMemFree(folder);
    return Expected<std::string>::failure(error_text(static_cast<DWORD>(hr)));
  }
  std::string path = to_utf8(folder);
  ::CoTaskMemFree(folder);
  return path;
}

Expected<bool> create_directories(const std::string& path, DirectoryAccess access) {
  const auto wide = system_path(path);
  if (!wide) return Expected<bool>::failure(invalid_path_text());
  OwnerOnlySecurity owner_only;
  SECURITY_ATTRIBUTES* security = nullptr;
  if (access == DirectoryAccess::kOwnerOnly) {
    security = owner_only.attributes();
    if (security == nullptr) return Expected<bool>::failure(last_error_text());
  }
  if (::CreateDirectoryW(wide->c_str(), security)) return true;
  DWORD err = ::GetLastError();
  // A volume root answers "access denied" rather than "exists".
  if (is_directory(*wide)) return false;
  if (err == ERROR_ALREADY_EXISTS) return Expected<bool>::failure(error_text(err));
  if (err != ERROR_PATH_NOT_FOUND) return Expected<bool>::failure(error_text(err));
  // A parent is missing: make it first, then try again.
  const std::string parent = parent_path(path);
  if (parent.empty() || parent.size() >= path.size()) {
    return Expected<bool>::failure(error_text(err));
  }
  if (auto made = create_directories(parent); !made) return made;
  if (::CreateDirectoryW(wide->c_str(), security)) return true;
  err = ::GetLastError();
  if (is_directory(*wide)) return false;
  return Expected<bool>::failure(error_text(err));
}

Expected<std::string> current_executable_path() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return Expected<std::string>::failure(last_error_text());
    if (n < buffer.size()) {
      buffer.resize(n);
      return user_path(buffer);
    }
    buffer.resize(buffer.size() * 2);
  }
}

bool spawn_detached(const std::string& executable, const std::vector<std::string>& args,
                    const std::vector<std::string>& extra_environment) {
  if (executable.empty() || executable.find('\0') != std::string::npos) return false;
  const std::wstring program = program_path(executable);
  if (program.empty()) return false;
  // One command line, read back by the child's runtime into the same arguments; no
  // command interpreter sees it.
  std::wstring line;
  line.push_back(L'"');
  line.append(program);  // file names hold no quote
  line.push_back(L'"');
  for (const std::string& arg : args) {
    if (arg.find('\0') != std::string::npos) return false;
    line.push_back(L' ');
    append_quoted(line, to_wide(arg));
  }
  std::wstring environment = environment_block(extra_environment);

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  // No console of ours and no handles: the child outlives us and holds none of our
  // sockets. Out of our job, when the job allows it, so that its end does not end the child.
  const DWORD base = CREATE_UNICODE_ENVIRONMENT | CREATE_NEW_PROCESS_GROUP | DETACHED_PROCESS;
  for (const DWORD flags : {base | CREATE_BREAKAWAY_FROM_JOB, base}) {
    if (::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, flags,
                         environment.data(), nullptr, &startup, &process)) {
      ::CloseHandle(process.hThread);
      ::CloseHandle(process.hProcess);
      return true;
    }
    if (::GetLastError() != ERROR_ACCESS_DENIED) break;
  }
  return false;
}

std::optional<std::string> take_environment_variable(const std::string& name) {
  const std::wstring wide_name = to_wide(name);
  const DWORD size = ::GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
  if (size == 0) return std::nullopt;
  std::wstring value(size, L'\0');
  const DWORD length = ::GetEnvironmentVariableW(wide_name.c_str(), value.data(), size);
  value.resize(length < size ? length : 0);
  std::string text = to_utf8(value);
  ::SecureZeroMemory(value.data(), value.size() * sizeof(wchar_t));
  // The runtime keeps a copy of its own, which getenv reads: both go.
  if (char* copy = std::getenv(name.c_str())) std::memset(copy, 'x', std::strlen(copy));
  ::_putenv_s(name.c_str(), "");
  ::SetEnvironmentVariableW(wide_name.c_str(), nullptr);
  return text;
}

void enter_background_mode() {
  if (::SetThreadPriority(::GetCurrentThread(), THREAD_MODE_BACKGROUND_BEGIN)) return;
  if (::GetLastError() == kAlreadyBackground) return;
  ::SetThreadPriority(::GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
}

std::string random_hex(std::size_t bytes) {
  std::string raw(bytes, '\0');
  std::size_t filled = 0;
  while (filled < bytes) {
    const auto chunk = static_cast<ULONG>(std::min<std::size_t>(bytes - filled, 1 << 20));
    const NTSTATUS status =
        ::BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(raw.data() + filled), chunk,
                          BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    // A token without randomness would be worse than no token at all.
    if (status < 0) std::abort();
    filled += chunk;
  }
  return hex_text(raw);
}

}  // namespace vastmere::platform
