// What state-file tests expect of the system they run on: its own texts for a failure, and
// a temporary file held the way a running write holds it. Test code: it may use the system
// directly.
#pragma once

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

#include <cstring>
#include <filesystem>
#include <string>

namespace vastmere::testing {

// What a read of a directory in a state file's place fails with: the system's text on
// POSIX, the back end's own on Windows, where a directory does not open as a file.
#ifdef _WIN32
inline constexpr const char* kReadOfADirectoryText = "a directory, not a file";
#else
inline constexpr const char* kReadOfADirectoryText = "Is a directory";
#endif

// The system's own text for a failure: errno `posix` on POSIX, the Windows error `windows`
// there, as the back ends report them.
inline std::string system_error_text(int posix, unsigned long windows) {
#ifdef _WIN32
  (void)posix;
  wchar_t* buffer = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, windows, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text;
  if (length > 0 && buffer != nullptr) {
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, buffer, static_cast<int>(length), nullptr, 0,
                                        nullptr, nullptr);
    text.resize(static_cast<std::size_t>(n));
    ::WideCharToMultiByte(CP_UTF8, 0, buffer, static_cast<int>(length), text.data(), n, nullptr,
                          nullptr);
  }
  if (buffer != nullptr) ::LocalFree(buffer);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
    text.pop_back();
  }
  return text;
#else
  (void)windows;
  return std::strerror(posix);
#endif
}

// Holds a file as a write still running holds its temporary: locked (flock) on POSIX, open
// on Windows, where the write keeps it open without sharing.
class HeldFile {
 public:
  explicit HeldFile(const std::filesystem::path& path) {
#ifdef _WIN32
    handle_ = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
    held_ = handle_ != INVALID_HANDLE_VALUE;
#else
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    held_ = fd_ >= 0 && ::flock(fd_, LOCK_EX) == 0;
#endif
  }
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;
  ~HeldFile() { release(); }

  bool held() const { return held_; }
  void release() {
#ifdef _WIN32
    if (handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
#else
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
#endif
    held_ = false;
  }

 private:
#ifdef _WIN32
  HANDLE handle_ = INVALID_HANDLE_VALUE;
#else
  int fd_ = -1;
#endif
  bool held_ = false;
};

}  // namespace vastmere::testing
