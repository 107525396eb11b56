// Whole-file copies for moving a tree between volumes. The system copies the data, the
// attributes and the alternate streams (CopyFileExW); the source is then hashed through a
// handle held open across both, and its stamp compared before and after, so that a source
// written to meanwhile is noticed. Copies wait under their partial name until a flush of
// the group (sync_file_system) has put them on the disk.
//
// Directory links are junctions, made with FSCTL_SET_REPARSE_POINT: no command
// interpreter is run (it would expand %NAME% inside a folder's name).
#include "platform/win32/windows_api.h"
// After windows.h:
#include <winioctl.h>

#define XXH_INLINE_ALL

#include <cstddef>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/content_hasher.h"
#include "platform/file_copy.h"
#include "platform/system.h"
#include "platform/win32/handle.h"
#include "platform/win32/wide_text.h"

namespace vastmere::platform {
namespace {

constexpr std::size_t kBlock = 1 << 20;

CopyFailure system_failure(DWORD code) { return {false, false, error_text(code)}; }
CopyFailure invalid_path_failure() { return {false, false, invalid_path_text()}; }

// Copies made but not yet flushed, by their partial name.
std::mutex unflushed_mutex;
std::vector<std::wstring> unflushed;

void forget_unflushed(const std::wstring& partial) {
  std::lock_guard lock(unflushed_mutex);
  std::erase(unflushed, partial);
}

// A regular file opened for reading, not followed when it is a link.
Handle open_source(const std::wstring& path, DWORD& error) {
  Handle file(::CreateFileW(
      path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!file.valid()) {
    error = ::GetLastError();
    return file;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(file.get(), &info)) {
    error = ::GetLastError();
    return Handle();
  }
  if ((info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
    error = ERROR_INVALID_PARAMETER;
    return Handle();
  }
  return file;
}

bool stamp_of(HANDLE file, FileStamp& stamp) {
  FILE_BASIC_INFO basic{};
  LARGE_INTEGER size{};
  if (!::GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic) ||
      !::GetFileSizeEx(file, &size)) {
    return false;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(file, &info)) return false;
  stamp.size = static_cast<std::uint64_t>(size.QuadPart);
  stamp.mtime_ns = unix_ns(basic.LastWriteTime.QuadPart);
  stamp.ctime_ns = unix_ns(basic.ChangeTime.QuadPart);
  stamp.identity = {info.dwVolumeSerialNumber,
                    (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
  return true;
}

// Hashes the file behind `file` from its start; 0, ERROR_CANCELLED when stopped, or the
// system's error.
DWORD hash_stream(HANDLE file, ContentHasher& hash, const std::atomic<bool>& stop) {
  thread_local const std::unique_ptr<unsigned char[]> block(new unsigned char[kBlock]);
  LARGE_INTEGER start{};
  if (!::SetFilePointerEx(file, start, nullptr, FILE_BEGIN)) return ::GetLastError();
  for (;;) {
    if (stop.load(std::memory_order_relaxed)) return ERROR_CANCELLED;
    DWORD got = 0;
    if (!::ReadFile(file, block.get(), kBlock, &got, nullptr)) return ::GetLastError();
    if (got == 0) return 0;
    hash.add(block.get(), got);
  }
}

DWORD CALLBACK copy_progress(LARGE_INTEGER, LARGE_INTEGER, LARGE_INTEGER, LARGE_INTEGER, DWORD,
                             DWORD, HANDLE, HANDLE, LPVOID data) {
  const auto* stop = static_cast<const std::atomic<bool>*>(data);
  return stop->load(std::memory_order_relaxed) ? PROGRESS_CANCEL : PROGRESS_CONTINUE;
}

// Removes a file even when it is marked read-only (a copy carries its source's marks).
bool delete_file(const std::wstring& path) {
  if (::DeleteFileW(path.c_str())) return true;
  const DWORD err = ::GetLastError();
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (err != ERROR_ACCESS_DENIED || attributes == INVALID_FILE_ATTRIBUTES ||
      (attributes & FILE_ATTRIBUTE_READONLY) == 0) {
    ::SetLastError(err);
    return false;
  }
  ::SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
  if (::DeleteFileW(path.c_str())) return true;
  const DWORD again = ::GetLastError();
  ::SetFileAttributesW(path.c_str(), attributes);
  ::SetLastError(again);
  return false;
}

// Flushes one file to the disk; a read-only mark is lifted for the moment it takes.
DWORD flush_file(const std::wstring& path) {
  const auto open = [&] {
    return Handle(::CreateFileW(path.c_str(), GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  };
  Handle file = open();
  DWORD restore = INVALID_FILE_ATTRIBUTES;
  if (!file.valid() && ::GetLastError() == ERROR_ACCESS_DENIED) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
      ::SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
      restore = attributes;
      file = open();
    }
  }
  DWORD result = 0;
  if (!file.valid()) {
    result = ::GetLastError();
  } else if (!::FlushFileBuffers(file.get())) {
    result = ::GetLastError();
  }
  file.reset();
  if (restore != INVALID_FILE_ATTRIBUTES) ::SetFileAttributesW(path.c_str(), restore);
  return result;
}

// The file identity of what `path` leads to, links followed.
bool identity_of(const std::wstring& path, FILE_ID_INFO& id) {
  Handle file(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file.valid()) return false;
  id = FILE_ID_INFO{};
  if (::GetFileInformationByHandleEx(file.get(), FileIdInfo, &id, sizeof id)) return true;
  // Without 128-bit identities (older systems): the volume serial and the 64-bit index.
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(file.get(), &info)) return false;
  id.VolumeSerialNumber = info.dwVolumeSerialNumber;
  const std::uint64_t index =
      (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  std::memcpy(id.FileId.Identifier, &index, sizeof index);
  return true;
}

// The reparse data of a junction (a mount point that names a directory): the target in
// the system's own form ("\??\C:\dir") and as the user names it.
struct JunctionData {
  DWORD tag;
  WORD data_length;
  WORD reserved;
  WORD substitute_offset;
  WORD substitute_length;
  WORD print_offset;
  WORD print_length;
  wchar_t names[1];
};
constexpr std::size_t kJunctionHeader = offsetof(JunctionData, names);
constexpr std::size_t kReparseHeader = offsetof(JunctionData, substitute_offset);

}  // namespace

Expected<CopiedFile, CopyFailure> copy_file_data(const std::string& source,
                                                 const std::string& partial_path,
                                                 const std::atomic<bool>& stop) {
  using Result = Expected<CopiedFile, CopyFailure>;
  const auto from = system_path(source);
  const auto partial = system_path(partial_path);
  if (!from || !partial) return Result::failure(invalid_path_failure());
  DWORD error = 0;
  Handle in = open_source(*from, error);
  if (!in.valid()) return Result::failure(system_failure(error));
  FileStamp before;
  if (!stamp_of(in.get(), before)) return Result::failure(system_failure(::GetLastError()));

  // A partial copy left by an earlier run may carry a read-only mark, which the copy
  // would not overwrite.
  delete_file(*partial);
  const auto fail = [&](DWORD code) {
    delete_file(*partial);
    return Result::failure(code == ERROR_CANCELLED || code == ERROR_REQUEST_ABORTED
                               ? CopyFailure{true, false, ""}
                               : system_failure(code));
  };
  BOOL cancel = FALSE;
  if (!::CopyFileExW(from->c_str(), partial->c_str(), copy_progress,
                     const_cast<std::atomic<bool>*>(&stop), &cancel, 0)) {
    return fail(::GetLastError());
  }
  ContentHasher hash;
  if (const DWORD e = hash_stream(in.get(), hash, stop)) return fail(e);
  FileStamp after;
  if (!stamp_of(in.get(), after)) return fail(::GetLastError());
  // Written to while it was read: the copy may hold parts of two versions.
  if (!(after == before)) {
    delete_file(*partial);
    return Result::failure(CopyFailure{false, true, ""});
  }
  {
    std::lock_guard lock(unflushed_mutex);
    unflushed.push_back(*partial);
  }
  return CopiedFile{hash.digest(), before};
}

Expected<bool> place_copied_file(const std::string& partial_path, const std::string& target,
                                 bool replace) {
  const auto to = system_path(target);
  const auto partial = system_path(partial_path);
  if (!to || !partial) return Expected<bool>::failure(invalid_path_text());
  if (!replace) {
    // Without MOVEFILE_REPLACE_EXISTING an existing target makes the move fail.
    if (!::MoveFileExW(partial->c_str(), to->c_str(), MOVEFILE_WRITE_THROUGH)) {
      return Expected<bool>::failure(last_error_text());
    }
    forget_unflushed(*partial);
    return true;
  }
  if (!::MoveFileExW(partial->c_str(), to->c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    DWORD err = ::GetLastError();
    // An older copy at the final name, marked read-only, is replaced all the same.
    const DWORD attributes = ::GetFileAttributesW(to->c_str());
    if (err != ERROR_ACCESS_DENIED || attributes == INVALID_FILE_ATTRIBUTES ||
        (attributes & FILE_ATTRIBUTE_READONLY) == 0 ||
        !::SetFileAttributesW(to->c_str(), attributes & ~FILE_ATTRIBUTE_READONLY)) {
      return Expected<bool>::failure(error_text(err));
    }
    if (!::MoveFileExW(partial->c_str(), to->c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      err = ::GetLastError();
      ::SetFileAttributesW(to->c_str(), attributes);
      return Expected<bool>::failure(error_text(err));
    }
  }
  forget_unflushed(*partial);
  return true;
}

Expected<HashedFile, CopyFailure> hash_file(const std::string& path,
                                            const std::atomic<bool>& stop) {
  using Result = Expected<HashedFile, CopyFailure>;
  const auto wide = system_path(path);
  if (!wide) return Result::failure(invalid_path_failure());
  DWORD error = 0;
  Handle in = open_source(*wide, error);
  if (!in.valid()) return Result::failure(system_failure(error));
  FileStamp stamp;
  if (!stamp_of(in.get(), stamp)) return Result::failure(system_failure(::GetLastError()));
  ContentHasher hash;
  if (const DWORD e = hash_stream(in.get(), hash, stop)) {
    return Result::failure(e == ERROR_CANCELLED ? CopyFailure{true, false, ""} : system_failure(e));
  }
  return HashedFile{hash.digest(), stamp};
}

Expected<FileStamp> file_stamp(const std::string& path) {
  const auto wide = system_path(path);
  if (!wide) return Expected<FileStamp>::failure(invalid_path_text());
  Handle file(::CreateFileW(
      wide->c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file.valid()) return Expected<FileStamp>::failure(last_error_text());
  FileStamp stamp;
  if (!stamp_of(file.get(), stamp)) return Expected<FileStamp>::failure(last_error_text());
  return stamp;
}

Expected<bool> link_copied_file(const std::string& existing, const std::string& partial_path,
                                const std::string& target, bool replace) {
  const auto from = system_path(existing);
  const auto to = system_path(target);
  const auto partial = system_path(partial_path);
  if (!from || !to || !partial) return Expected<bool>::failure(invalid_path_text());
  delete_file(*partial);
  if (!::CreateHardLinkW(partial->c_str(), from->c_str(), nullptr)) {
    return Expected<bool>::failure(last_error_text());
  }
  if (!::MoveFileExW(partial->c_str(), to->c_str(), replace ? MOVEFILE_REPLACE_EXISTING : 0)) {
    const DWORD err = ::GetLastError();
    ::DeleteFileW(partial->c_str());
    return Expected<bool>::failure(error_text(err));
  }
  return true;
}

Expected<bool> make_directories(const std::string& target) {
  auto made = create_directories(target);
  if (!made) return Expected<bool>::failure(made.error());
  return true;
}

Expected<bool> copy_directory_metadata(const std::string& source, const std::string& target) {
  const auto from = system_path(source);
  const auto to = system_path(target);
  if (!from || !to) return Expected<bool>::failure(invalid_path_text());
  Handle in(::CreateFileW(
      from->c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!in.valid()) return Expected<bool>::failure(last_error_text());
  FILE_BASIC_INFO basic{};
  if (!::GetFileInformationByHandleEx(in.get(), FileBasicInfo, &basic, sizeof basic)) {
    return Expected<bool>::failure(last_error_text());
  }
  Handle out(::CreateFileW(
      to->c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!out.valid()) return Expected<bool>::failure(last_error_text());
  // The marks a directory can carry; the change time is the system's own to set.
  constexpr DWORD kCopied = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                            FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                            FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
  basic.FileAttributes &= kCopied;
  if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  basic.ChangeTime.QuadPart = 0;
  if (!::SetFileInformationByHandle(out.get(), FileBasicInfo, &basic, sizeof basic)) {
    return Expected<bool>::failure(last_error_text());
  }
  return true;
}

Expected<bool> make_directory_link(const std::string& link, const std::string& target) {
  const auto at = system_path(link);
  const auto to = system_path(target);
  if (!at || !to) return Expected<bool>::failure(invalid_path_text());
  // A junction names a directory on a local volume by its absolute path.
  if (!to->starts_with(L"\\\\?\\") || to->starts_with(L"\\\\?\\UNC\\")) {
    return Expected<bool>::failure(error_text(ERROR_INVALID_REPARSE_DATA));
  }
  const std::wstring print = to->substr(4);
  const std::wstring substitute = L"\\??\\" + print;
  const std::size_t names_bytes = (substitute.size() + 1 + print.size() + 1) * sizeof(wchar_t);
  const std::size_t total = kJunctionHeader + names_bytes;
  if (total > MAXIMUM_REPARSE_DATA_BUFFER_SIZE) {
    return Expected<bool>::failure(error_text(ERROR_FILENAME_EXCED_RANGE));
  }
  std::vector<unsigned char> buffer(total, 0);
  auto* data = reinterpret_cast<JunctionData*>(buffer.data());
  data->tag = IO_REPARSE_TAG_MOUNT_POINT;
  data->data_length = static_cast<WORD>(total - kReparseHeader);
  data->substitute_offset = 0;
  data->substitute_length = static_cast<WORD>(substitute.size() * sizeof(wchar_t));
  data->print_offset = static_cast<WORD>((substitute.size() + 1) * sizeof(wchar_t));
  data->print_length = static_cast<WORD>(print.size() * sizeof(wchar_t));
  wchar_t* names = reinterpret_cast<wchar_t*>(buffer.data() + kJunctionHeader);
  std::memcpy(names, substitute.c_str(), (substitute.size() + 1) * sizeof(wchar_t));
  std::memcpy(names + substitute.size() + 1, print.c_str(), (print.size() + 1) * sizeof(wchar_t));

  if (!::CreateDirectoryW(at->c_str(), nullptr)) return Expected<bool>::failure(last_error_text());
  Handle directory(::CreateFileW(at->c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                 nullptr));
  DWORD returned = 0;
  if (!directory.valid() ||
      !::DeviceIoControl(directory.get(), FSCTL_SET_REPARSE_POINT, buffer.data(),
                         static_cast<DWORD>(buffer.size()), nullptr, 0, &returned, nullptr)) {
    const DWORD err = ::GetLastError();
    directory.reset();
    ::RemoveDirectoryW(at->c_str());  // the empty directory made above, nothing else
    return Expected<bool>::failure(error_text(err));
  }
  directory.reset();
  // What the link's own metadata says now decides, not what the call answered.
  const DWORD attributes = ::GetFileAttributesW(at->c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return Expected<bool>::failure(last_error_text());
  return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

Expected<bool, RenameFailure> rename_path(const std::string& from, const std::string& to) {
  const auto source = system_path(from);
  const auto target = system_path(to);
  if (!source || !target) {
    return Expected<bool, RenameFailure>::failure({false, invalid_path_text()});
  }
  if (::MoveFileExW(source->c_str(), target->c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
  const DWORD err = ::GetLastError();
  return Expected<bool, RenameFailure>::failure({err == ERROR_NOT_SAME_DEVICE, error_text(err)});
}

bool same_file(const std::string& a, const std::string& b) {
  const auto first = system_path(a);
  const auto second = system_path(b);
  FILE_ID_INFO one{};
  FILE_ID_INFO two{};
  return first && second && identity_of(*first, one) && identity_of(*second, two) &&
         one.VolumeSerialNumber == two.VolumeSerialNumber &&
         std::memcmp(&one.FileId, &two.FileId, sizeof one.FileId) == 0;
}

Expected<bool> remove_entry(const std::string& path, bool directory) {
  const auto wide = system_path(path);
  if (!wide) return Expected<bool>::failure(invalid_path_text());
  if (directory) {
    // A junction goes as itself; its target is not touched.
    if (!::RemoveDirectoryW(wide->c_str())) return Expected<bool>::failure(last_error_text());
    return true;
  }
  if (!delete_file(*wide)) return Expected<bool>::failure(last_error_text());
  return true;
}

Expected<bool> sync_file_system(const std::string&) {
  // Without the right to flush a whole volume (administrators only), each copy made since
  // the last flush is flushed by itself.
  std::vector<std::wstring> pending;
  {
    std::lock_guard lock(unflushed_mutex);
    pending.swap(unflushed);
  }
  for (std::size_t i = 0; i < pending.size(); ++i) {
    const DWORD err = flush_file(pending[i]);
    // A copy placed or removed meanwhile is no longer ours to flush.
    if (err != 0 && err != ERROR_FILE_NOT_FOUND && err != ERROR_PATH_NOT_FOUND) {
      std::lock_guard lock(unflushed_mutex);
      unflushed.insert(unflushed.end(), pending.begin() + static_cast<std::ptrdiff_t>(i),
                       pending.end());
      return Expected<bool>::failure(error_text(err));
    }
  }
  return true;
}

}  // namespace vastmere::platform
