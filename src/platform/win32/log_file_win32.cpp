// Log files with plain system calls. The writers allocate nothing and take no lock of
// ours, so that the crash hook may call them from its exception filter.
#include <algorithm>

#include "platform/log_file.h"
#include "platform/win32/handle.h"
#include "platform/win32/regular_file.h"
#include "platform/win32/wide_text.h"
#include "platform/win32/windows_api.h"

namespace vastmere::platform {
namespace {

// Room for the log's path in the writers, which may not allocate: the data directory's
// logs are far shorter.
constexpr int kPathRoom = 2048;

// The system form of `path` in `out` without allocating: the \\?\ prefix for a drive path
// (which our logs' paths are: absolute, without "." or ".."). False when it does not fit,
// is empty or is not UTF-8.
bool wide_path(const char* path, wchar_t (&out)[kPathRoom]) noexcept {
  if (path == nullptr || path[0] == '\0') return false;
  int at = 0;
  bool drive = ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) &&
               path[1] == ':' && path[2] == '\\';
  for (const char* c = path; drive && *c != '\0'; ++c) {
    if (*c == '/') drive = false;  // the prefix would take "/" as part of a name
  }
  if (drive) {
    for (const wchar_t c : {L'\\', L'\\', L'?', L'\\'}) out[at++] = c;
  }
  const int n =
      ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, out + at, kPathRoom - at);
  return n > 0;
}

LogFileIdentity identity_of(HANDLE file) noexcept {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(file, &info)) return {};
  return {info.dwVolumeSerialNumber,
          (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

enum class Kind { kRegular, kLink, kOther };

Kind kind_of(HANDLE file) noexcept {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(file, &info)) return Kind::kOther;
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? Kind::kOther : Kind::kLink;
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return Kind::kOther;
  return ::GetFileType(file) == FILE_TYPE_DISK ? Kind::kRegular : Kind::kOther;
}

HANDLE open_once(const wchar_t* path, bool create) noexcept {
  // Append access alone: every write lands at the end of the file, whoever else appends.
  return ::CreateFileW(path, FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       create ? OPEN_ALWAYS : OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

// A handle for appending to the regular file `path` names, or INVALID_HANDLE_VALUE.
HANDLE open_for_append(const char* path, bool create) noexcept {
  wchar_t wide[kPathRoom];
  if (!wide_path(path, wide)) return INVALID_HANDLE_VALUE;
  HANDLE file = open_once(wide, create);
  if (file == INVALID_HANDLE_VALUE) return file;
  Kind kind = kind_of(file);
  if (kind == Kind::kLink && create) {
    // A link in the log's place: the link goes, never its target, and the log starts anew.
    ::CloseHandle(file);
    file = ::DeleteFileW(wide) ? open_once(wide, true) : INVALID_HANDLE_VALUE;
    if (file == INVALID_HANDLE_VALUE) return file;
    kind = kind_of(file);
  }
  if (kind != Kind::kRegular) {
    ::CloseHandle(file);
    return INVALID_HANDLE_VALUE;
  }
  return file;
}

bool write_all(HANDLE file, std::string_view bytes) noexcept {
  while (!bytes.empty()) {
    const auto chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!::WriteFile(file, bytes.data(), chunk, &written, nullptr) || written == 0) return false;
    bytes.remove_prefix(written);
  }
  return true;
}

bool write_and_close(HANDLE file, std::string_view bytes) noexcept {
  const bool written = write_all(file, bytes);
  const bool closed = ::CloseHandle(file) != 0;
  return written && closed;
}

// A console shows UTF-16: the bytes are converted in pieces that end on a character's
// boundary, without allocating.
void write_console(HANDLE console, std::string_view bytes) noexcept {
  constexpr std::size_t kPiece = 512;
  wchar_t wide[kPiece];
  while (!bytes.empty()) {
    std::size_t take = std::min(bytes.size(), kPiece);
    if (take < bytes.size()) {
      while (take > 1 && (static_cast<unsigned char>(bytes[take]) & 0xC0) == 0x80) --take;
    }
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(take), wide,
                                        static_cast<int>(kPiece));
    DWORD written = 0;
    if (n > 0) ::WriteConsoleW(console, wide, static_cast<DWORD>(n), &written, nullptr);
    bytes.remove_prefix(take);
  }
}

}  // namespace

bool append_to_file(const char* path, std::string_view bytes,
                    LogFileIdentity* written_to) noexcept {
  const DWORD saved = ::GetLastError();
  HANDLE file = open_for_append(path, true);
  bool done = false;
  if (file != INVALID_HANDLE_VALUE) {
    const LogFileIdentity identity = identity_of(file);
    done = write_and_close(file, bytes);
    if (done && written_to != nullptr) *written_to = identity;
  }
  ::SetLastError(saved);
  return done;
}

bool append_to_same_file(const char* path, std::string_view bytes,
                         LogFileIdentity identity) noexcept {
  const DWORD saved = ::GetLastError();
  HANDLE file = open_for_append(path, false);
  bool done = false;
  if (file != INVALID_HANDLE_VALUE) {
    if (identity_of(file) == identity) {
      done = write_and_close(file, bytes);
    } else {
      ::CloseHandle(file);
    }
  }
  ::SetLastError(saved);
  return done;
}

void write_to_stderr(std::string_view bytes) noexcept {
  const DWORD saved = ::GetLastError();
  HANDLE err = ::GetStdHandle(STD_ERROR_HANDLE);
  if (err != nullptr && err != INVALID_HANDLE_VALUE) {
    DWORD mode = 0;
    if (::GetConsoleMode(err, &mode)) {
      write_console(err, bytes);
    } else {
      (void)write_all(err, bytes);
    }
  }
  ::SetLastError(saved);
}

std::optional<std::uint64_t> file_size(const std::string& path) {
  const auto wide = system_path(path);
  if (!wide) return std::nullopt;
  // The entry's own data: a link's is not its target's.
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!::GetFileAttributesExW(wide->c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
  return (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

bool rename_file(const std::string& from, const std::string& to) {
  const auto source = system_path(from);
  const auto target = system_path(to);
  return source && target &&
         ::MoveFileExW(source->c_str(), target->c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

bool remove_file(const std::string& path) {
  const auto wide = system_path(path);
  return wide && ::DeleteFileW(wide->c_str()) != 0;
}

Expected<FileTail> read_file_tail(const std::string& path, std::uint64_t max_bytes) {
  RegularFile file = open_regular_file(path);
  if (!file.handle.valid()) return Expected<FileTail>::failure(file.problem);
  const std::uint64_t start = file.size > max_bytes ? file.size - max_bytes : 0;
  LARGE_INTEGER offset{};
  offset.QuadPart = static_cast<LONGLONG>(start);
  if (start > 0 && !::SetFilePointerEx(file.handle.get(), offset, nullptr, FILE_BEGIN)) {
    return Expected<FileTail>::failure(last_error_text());
  }
  FileTail tail;
  tail.whole = start == 0;
  tail.bytes.resize(static_cast<std::size_t>(file.size - start));
  const long long got = read_up_to(file.handle.get(), tail.bytes.data(), tail.bytes.size());
  if (got < 0) return Expected<FileTail>::failure(last_error_text());
  // A file that shrank meanwhile gives what was there.
  tail.bytes.resize(static_cast<std::size_t>(got));
  return tail;
}

}  // namespace vastmere::platform
