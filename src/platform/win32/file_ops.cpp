/*
 * Renames, deletes and resolves the path of a file through a handle already open on it, each by
 * one system call on that handle, so no call order is required.
 */
#include "platform/win32/file_ops.h"

#include <cstring>
#include <vector>

namespace vastmere::platform {

bool rename_open_file(HANDLE file, const std::wstring& to) {
  const std::size_t name_bytes = to.size() * sizeof(wchar_t);
  // The struct's own one-character FileName plus the name's bytes leave room for the whole name.
  std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + name_bytes);
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  info->ReplaceIfExists = TRUE;
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(name_bytes);
  std::memcpy(info->FileName, to.data(), name_bytes);
  return ::SetFileInformationByHandle(file, FileRenameInfo, info,
                                      static_cast<DWORD>(buffer.size())) != 0;
}

bool delete_open_file(HANDLE file) {
  FILE_DISPOSITION_INFO info{};
  info.DeleteFile = TRUE;
  return ::SetFileInformationByHandle(file, FileDispositionInfo, &info, sizeof info) != 0;
}

std::wstring final_path_of(HANDLE handle) {
  std::wstring buffer(512, L'\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    const DWORD n = ::GetFinalPathNameByHandleW(handle, buffer.data(),
                                                static_cast<DWORD>(buffer.size()), VOLUME_NAME_DOS);
    if (n == 0) return {};
    // On success n excludes the terminator and stays below the buffer size; otherwise n is the
    // size needed, so one retry suffices.
    if (n < buffer.size()) {
      buffer.resize(n);
      return buffer;
    }
    buffer.resize(n + 1);
  }
  return {};
}

}  // namespace vastmere::platform
