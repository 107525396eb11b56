// Whole-file reads and writes and a link test for file-system tests. Test code: it may use
// the system directly.
#pragma once

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace vastmere::testing {

inline std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Writes `data` as the whole file, creating missing directories.
inline void write_all(const std::string& path, const std::string& data) {
  const auto parent = std::filesystem::path(path).parent_path();
  if (!parent.empty()) std::filesystem::create_directories(parent);
  std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
}

// On Windows: any reparse point (symbolic link, junction), which the C++ library there
// does not tell apart from its target.
inline bool is_symbolic_link(const std::string& path) {
#ifdef _WIN32
  const DWORD attributes = ::GetFileAttributesW(std::filesystem::path(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
#else
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
#endif
}

// A symbolic link at `at` whose text is `target`. The C++ library for Windows makes none,
// so there it is the system's call, marked as a directory's link when the target is one.
inline void make_symlink(const std::filesystem::path& target, const std::filesystem::path& at) {
#ifdef _WIN32
  const std::filesystem::path resolved = target.is_absolute() ? target : at.parent_path() / target;
  DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
  if (std::filesystem::is_directory(resolved)) flags |= SYMBOLIC_LINK_FLAG_DIRECTORY;
  if (!::CreateSymbolicLinkW(at.c_str(), target.c_str(), flags)) {
    throw std::runtime_error("cannot make the link " + at.string());
  }
#else
  std::filesystem::create_symlink(target, at);
#endif
}

// Sets the modification time of a file or directory `age` before now. The C++ library for
// Windows cannot open a directory for it, so there it is the system's call.
inline void set_age(const std::filesystem::path& path, std::chrono::seconds age) {
#ifdef _WIN32
  HANDLE handle = ::CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open " + path.string());
  FILETIME now{};
  ::GetSystemTimeAsFileTime(&now);
  ULARGE_INTEGER when{};
  when.LowPart = now.dwLowDateTime;
  when.HighPart = now.dwHighDateTime;
  when.QuadPart -= static_cast<ULONGLONG>(age.count()) * 10'000'000;  // 100 ns ticks
  const FILETIME written{when.LowPart, when.HighPart};
  const bool set = ::SetFileTime(handle, nullptr, nullptr, &written);
  ::CloseHandle(handle);
  if (!set) throw std::runtime_error("cannot set the time of " + path.string());
#else
  std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() - age);
#endif
}

}  // namespace vastmere::testing
