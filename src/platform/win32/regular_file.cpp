/*
 * Opens an entry for reading without following a reparse point, keeping the handle and size only
 * for a plain disk file and otherwise recording why, or that the name is missing; read_up_to then
 * fills a buffer from that handle.
 */
#include "platform/win32/regular_file.h"

#include <algorithm>

#include "platform/win32/wide_text.h"

namespace vastmere::platform {

RegularFile open_regular_file(const std::string& path) {
  RegularFile file;
  const auto wide = system_path(path);
  if (!wide) {
    file.problem = invalid_path_text();
    return file;
  }
  // Backup semantics only so that a directory opens and is told apart from a denial.
  Handle handle(::CreateFileW(
      wide->c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!handle.valid()) {
    const DWORD err = ::GetLastError();
    // Both codes mean the entry or a folder on its way is absent; other errors, a denial say,
    // count as problems.
    file.missing = err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND;
    file.problem = error_text(err);
    return file;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(handle.get(), &info)) {
    file.problem = last_error_text();
    return file;
  }
  // Checked before the directory bit, so a junction, which carries both, is refused as a link.
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    file.problem = "a symbolic link, not followed";
  } else if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    file.problem = "a directory, not a file";
  } else if (::GetFileType(handle.get()) != FILE_TYPE_DISK) {
    file.problem = "not a regular file";
  } else {
    file.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    file.handle = std::move(handle);
  }
  return file;
}

long long read_up_to(HANDLE file, char* data, std::size_t size) {
  std::size_t filled = 0;
  while (filled < size) {
    // At most 2^30 bytes a call so the count fits a DWORD: 3 GiB takes three calls.
    const auto want = static_cast<DWORD>(std::min<std::size_t>(size - filled, 1u << 30));
    DWORD got = 0;
    if (!::ReadFile(file, data + filled, want, &got, nullptr)) return -1;
    if (got == 0) break;
    filled += got;
  }
  return static_cast<long long>(filled);
}

}  // namespace vastmere::platform
