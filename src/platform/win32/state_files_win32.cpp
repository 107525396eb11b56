// Whole-file reads and crash-safe replacement of the program's state files. A write keeps
// its temporary file open without sharing until the file has taken the state file's name,
// so that the start-up clean-up of another copy of the program can never take it away;
// the rename goes through that same handle.
#include "platform/win32/windows_api.h"
// After windows.h:
#include <aclapi.h>

#include <algorithm>
#include <span>
#include <string>
#include <vector>

#include "platform/state_file_names.h"
#include "platform/state_files.h"
#include "platform/system.h"
#include "platform/win32/file_ops.h"
#include "platform/win32/handle.h"
#include "platform/win32/regular_file.h"
#include "platform/win32/security.h"
#include "platform/win32/wide_text.h"

namespace vastmere::platform {
namespace {

bool write_all(HANDLE file, std::string_view data) {
  while (!data.empty()) {
    const auto chunk = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1u << 30));
    DWORD written = 0;
    if (!::WriteFile(file, data.data(), chunk, &written, nullptr) || written == 0) return false;
    data.remove_prefix(written);
  }
  return true;
}

// Gives `temporary` the access list of the regular file at `path`, so that replacing a
// file keeps who may read it; a link there lends nothing. Best effort.
void keep_access_list(const std::wstring& path, HANDLE temporary) {
  Handle old(::CreateFileW(path.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!old.valid()) return;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(old.get(), &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
    return;
  }
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::GetSecurityInfo(old.get(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                        &dacl, nullptr, &descriptor) != ERROR_SUCCESS) {
    return;
  }
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ::GetSecurityDescriptorControl(descriptor, &control, &revision);
  const SECURITY_INFORMATION which =
      DACL_SECURITY_INFORMATION |
      ((control & SE_DACL_PROTECTED) != 0 ? PROTECTED_DACL_SECURITY_INFORMATION
                                          : UNPROTECTED_DACL_SECURITY_INFORMATION);
  ::SetSecurityInfo(temporary, SE_FILE_OBJECT, which, nullptr, nullptr, dacl, nullptr);
  ::LocalFree(descriptor);
}

}  // namespace

Expected<std::optional<std::string>> read_file(const std::string& path, std::uint64_t max_bytes) {
  using Result = Expected<std::optional<std::string>>;
  RegularFile file = open_regular_file(path);
  if (file.missing) return std::optional<std::string>();
  if (!file.handle.valid()) return Result::failure(file.problem);
  if (file.size > max_bytes) return Result::failure(too_large_text(max_bytes));
  // The size may change while we read: read up to one byte past the limit to notice.
  const std::uint64_t cap = max_bytes == UINT64_MAX ? max_bytes : max_bytes + 1;
  std::string data;
  data.resize(static_cast<std::size_t>(file.size + 1));
  std::size_t filled = 0;
  for (;;) {
    if (filled == data.size()) {
      if (filled >= cap) break;
      data.resize(static_cast<std::size_t>(
          std::min<std::uint64_t>(std::max<std::uint64_t>(filled * 2, 65536), cap)));
    }
    const long long n = read_up_to(file.handle.get(), data.data() + filled, data.size() - filled);
    if (n < 0) return Result::failure(last_error_text());
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
    if (filled < data.size()) break;  // read_up_to stops short only at the end
  }
  if (filled > max_bytes) return Result::failure(too_large_text(max_bytes));
  data.resize(filled);
  return std::optional<std::string>(std::move(data));
}

Expected<bool> write_file_atomic(const std::string& path, std::string_view contents,
                                 FileAccess access) {
  const auto target = system_path(path);
  if (!target) return Expected<bool>::failure(invalid_path_text());
  const std::string directory = parent_path(path);
  const std::string stem = (directory.empty() ? std::string() : join_path(directory, "")) +
                           temporary_name_stem(last_component(path));

  OwnerOnlySecurity owner_only;
  SECURITY_ATTRIBUTES* security = nullptr;
  if (access == FileAccess::kOwnerOnly) {
    security = owner_only.attributes();
    if (security == nullptr) return Expected<bool>::failure(last_error_text());
  }
  // No sharing at all: the clean-up cannot open it, so it cannot remove it.
  Handle file;
  std::wstring temporary;
  for (int attempt = 0; attempt < 8 && !file.valid(); ++attempt) {
    const auto name = system_path(stem + random_hex(kTemporaryRandom / 2));
    if (!name) return Expected<bool>::failure(invalid_path_text());
    temporary = *name;
    file = Handle(::CreateFileW(temporary.c_str(), GENERIC_WRITE | DELETE | WRITE_DAC, 0, security,
                                CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid() && ::GetLastError() != ERROR_FILE_EXISTS) {
      return Expected<bool>::failure(last_error_text());
    }
  }
  if (!file.valid()) return Expected<bool>::failure(last_error_text());
  const auto fail = [&](DWORD err) {
    delete_open_file(file.get());
    file.reset();
    return Expected<bool>::failure(error_text(err));
  };
  if (access == FileAccess::kKeepMode) keep_access_list(*target, file.get());
  if (!write_all(file.get(), contents)) return fail(::GetLastError());
  if (!::FlushFileBuffers(file.get())) return fail(::GetLastError());
  if (rename_open_file(file.get(), *target)) return true;
  const DWORD err = ::GetLastError();
  if (err != ERROR_INVALID_PARAMETER && err != ERROR_NOT_SUPPORTED &&
      err != ERROR_INVALID_FUNCTION) {
    return fail(err);
  }
  // A file system without renames by handle: by name, once the data is on the disk.
  file.reset();
  if (::MoveFileExW(temporary.c_str(), target->c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return true;
  }
  const DWORD moved = ::GetLastError();
  ::DeleteFileW(temporary.c_str());
  return Expected<bool>::failure(error_text(moved));
}

std::size_t remove_abandoned_temporaries(const std::string& directory,
                                         std::span<const std::string_view> names) {
  const auto dir = system_path(directory);
  if (!dir) return 0;
  WIN32_FIND_DATAW found{};
  const std::wstring pattern = join_path(*dir, L"*");
  HANDLE search = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found,
                                     FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) return 0;
  std::vector<std::wstring> abandoned;
  do {
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
        (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
      continue;
    }
    if (is_temporary_of(to_utf8(found.cFileName), names)) abandoned.emplace_back(found.cFileName);
  } while (::FindNextFileW(search, &found));
  ::FindClose(search);

  std::size_t removed = 0;
  for (const std::wstring& name : abandoned) {
    // Without sharing: a running write holds it, and then the open fails. A link is opened
    // (and removed) itself.
    Handle file(::CreateFileW(join_path(*dir, name).c_str(), DELETE | FILE_READ_ATTRIBUTES, 0,
                              nullptr, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file.valid()) continue;
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(file.get(), &info)) continue;
    const bool link = (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    const bool directory_entry = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (directory_entry && !link) continue;
    if (delete_open_file(file.get())) ++removed;
  }
  return removed;
}

}  // namespace vastmere::platform
