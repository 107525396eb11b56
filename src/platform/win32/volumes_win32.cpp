// Volumes by drive letter: the drive strings, each volume's space, label and file system.
// No drive type is left out; a drive whose space cannot be read (a reader without a medium)
// is. The system's "insert a disk" box is kept away while drives are asked.
#include <array>
#include <cwchar>

#include "platform/volumes.h"
#include "platform/win32/file_ops.h"
#include "platform/win32/handle.h"
#include "platform/win32/wide_text.h"
#include "platform/win32/windows_api.h"

namespace vastmere::platform {
namespace {

class QuietErrors {
 public:
  QuietErrors() { ::SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &old_); }
  QuietErrors(const QuietErrors&) = delete;
  QuietErrors& operator=(const QuietErrors&) = delete;
  ~QuietErrors() { ::SetThreadErrorMode(old_, nullptr); }

 private:
  DWORD old_ = 0;
};

std::wstring text_up_to_nul(const wchar_t* buffer, std::size_t capacity) {
  std::size_t length = 0;
  while (length < capacity && buffer[length] != L'\0') ++length;
  return std::wstring(buffer, length);
}

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// "X:", "X:\" (any number of separators): a drive's root.
bool is_drive_root(std::string_view path) {
  if (path.size() < 2 || !is_letter(path[0]) || path[1] != ':') return false;
  for (std::size_t i = 2; i < path.size(); ++i) {
    if (!is_separator(path[i])) return false;
  }
  return true;
}

// "\\server\share" with or without a separator after it: a share's root.
bool is_share_root(std::string_view path) {
  if (path.size() < 5 || !is_separator(path[0]) || !is_separator(path[1])) return false;
  if (path[2] == '?' || path[2] == '.') return false;
  std::size_t parts = 0;
  std::size_t i = 2;
  while (i < path.size()) {
    while (i < path.size() && is_separator(path[i])) ++i;
    if (i == path.size()) break;
    ++parts;
    while (i < path.size() && !is_separator(path[i])) ++i;
  }
  return parts == 2;
}

}  // namespace

std::vector<VolumeRecord> list_volumes() {
  QuietErrors quiet;
  std::vector<VolumeRecord> volumes;
  std::array<wchar_t, 512> drives{};
  const DWORD length = ::GetLogicalDriveStringsW(static_cast<DWORD>(drives.size()), drives.data());
  if (length == 0 || length > drives.size()) return volumes;
  for (const wchar_t* drive = drives.data(); *drive != L'\0'; drive += std::wcslen(drive) + 1) {
    const std::wstring root(drive);
    if (root.size() < 3 || root[1] != L':') continue;
    ULARGE_INTEGER total{};
    ULARGE_INTEGER free{};
    // All free space, not what a quota leaves the caller.
    if (!::GetDiskFreeSpaceExW(root.c_str(), nullptr, &total, &free)) continue;
    VolumeRecord record;
    record.mount = to_utf8(root);
    record.free_bytes = free.QuadPart;
    record.total_bytes = total.QuadPart;
    std::array<wchar_t, 261> label{};
    std::array<wchar_t, 64> fs{};
    if (::GetVolumeInformationW(root.c_str(), label.data(), static_cast<DWORD>(label.size()),
                                nullptr, nullptr, nullptr, fs.data(),
                                static_cast<DWORD>(fs.size()))) {
      record.label = to_utf8(text_up_to_nul(label.data(), label.size()));
      record.fs = to_utf8(text_up_to_nul(fs.data(), fs.size()));
    }
    volumes.push_back(std::move(record));
  }
  return volumes;
}

Expected<FolderVolume> folder_volume(const std::string& folder) {
  QuietErrors quiet;
  const auto wide = system_path(folder);
  if (!wide) return Expected<FolderVolume>::failure(invalid_path_text());
  // Followed when it is a link: the volume a destination writes to.
  Handle handle(::CreateFileW(wide->c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!handle.valid()) return Expected<FolderVolume>::failure(last_error_text());
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(handle.get(), &info)) {
    return Expected<FolderVolume>::failure(last_error_text());
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return Expected<FolderVolume>::failure(error_text(ERROR_DIRECTORY));
  }
  // Where it really is, links resolved: the volume of that place counts.
  std::wstring place = *wide;
  if (std::wstring resolved = final_path_of(handle.get()); !resolved.empty()) {
    place = std::move(resolved);
  }
  if (place.back() != L'\\') place.push_back(L'\\');

  FolderVolume volume;
  ULARGE_INTEGER available{};
  // What the calling user may still write there, quota included.
  if (!::GetDiskFreeSpaceExW(place.c_str(), &available, nullptr, nullptr)) {
    return Expected<FolderVolume>::failure(last_error_text());
  }
  volume.free_bytes = available.QuadPart;
  std::array<wchar_t, 64> fs{};
  if (::GetVolumeInformationByHandleW(handle.get(), nullptr, 0, nullptr, nullptr, nullptr,
                                      fs.data(), static_cast<DWORD>(fs.size()))) {
    volume.fs = to_utf8(text_up_to_nul(fs.data(), fs.size()));
  } else {
    std::array<wchar_t, MAX_PATH + 1> root{};
    if (::GetVolumePathNameW(place.c_str(), root.data(), static_cast<DWORD>(root.size())) &&
        ::GetVolumeInformationW(root.data(), nullptr, 0, nullptr, nullptr, nullptr, fs.data(),
                                static_cast<DWORD>(fs.size()))) {
      volume.fs = to_utf8(text_up_to_nul(fs.data(), fs.size()));
    }
  }
  return volume;
}

bool is_mount_point(const std::string& path) {
  QuietErrors quiet;
  const auto wide = system_path(path);
  if (!wide) return false;
  const DWORD attributes = ::GetFileAttributesW(wide->c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return false;
  }
  if (is_drive_root(path) || is_share_root(path)) return true;
  // A volume mounted in a folder is a reparse point that names a volume, where a junction
  // names a directory.
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return false;
  std::wstring mount_point = *wide;
  if (mount_point.back() != L'\\') mount_point.push_back(L'\\');
  std::array<wchar_t, 64> volume{};
  return ::GetVolumeNameForVolumeMountPointW(mount_point.c_str(), volume.data(),
                                             static_cast<DWORD>(volume.size())) != 0;
}

}  // namespace vastmere::platform
