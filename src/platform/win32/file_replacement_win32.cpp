// Puts a new program file in place of the old one. The temporary file is the user's alone
// until commit, which gives it the old file's access list. Windows refuses to replace a
// running program by a rename over it, but lets it be renamed: the old file then steps
// aside under a hidden name and is removed when nothing runs it any more.
#include "platform/win32/windows_api.h"
// After windows.h:
#include <aclapi.h>
#include <fcntl.h>
#include <io.h>

#include <algorithm>

#include "platform/file_replacement.h"
#include "platform/system.h"
#include "platform/win32/handle.h"
#include "platform/win32/security.h"
#include "platform/win32/wide_text.h"

namespace vastmere::platform {
namespace {

HANDLE handle_of(int fd) { return reinterpret_cast<HANDLE>(::_get_osfhandle(fd)); }

// A name beside `target` that starts with a dot and the target's name.
std::string beside(const std::string& target, const char* what) {
  const std::string folder = parent_path(target);
  const std::string name = "." + std::string(last_component(target)) + what + random_hex(6);
  return folder.empty() ? name : join_path(folder, name);
}

// Gives `file` the access list of `old` (a regular file); false when there is none to take.
bool take_access_list(const std::wstring& old, HANDLE file) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::GetNamedSecurityInfoW(old.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS) {
    return false;
  }
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ::GetSecurityDescriptorControl(descriptor, &control, &revision);
  const SECURITY_INFORMATION which =
      DACL_SECURITY_INFORMATION |
      ((control & SE_DACL_PROTECTED) != 0 ? PROTECTED_DACL_SECURITY_INFORMATION
                                          : UNPROTECTED_DACL_SECURITY_INFORMATION);
  const bool done = ::SetSecurityInfo(file, SE_FILE_OBJECT, which, nullptr, nullptr, dacl,
                                      nullptr) == ERROR_SUCCESS;
  ::LocalFree(descriptor);
  return done;
}

// Without an old file: what the folder hands down, as for any new file there.
void inherit_access_list(HANDLE file) {
  ACL empty{};
  if (!::InitializeAcl(&empty, sizeof empty, ACL_REVISION)) return;
  ::SetSecurityInfo(file, SE_FILE_OBJECT,
                    DACL_SECURITY_INFORMATION | UNPROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                    nullptr, &empty, nullptr);
}

}  // namespace

Expected<std::unique_ptr<FileReplacement>> FileReplacement::begin(const std::string& target) {
  using Result = Expected<std::unique_ptr<FileReplacement>>;
  const std::string temporary = beside(target, ".update-");
  const auto wide = system_path(temporary);
  if (!wide) return Result::failure("无法在程序目录中创建文件：" + invalid_path_text());
  OwnerOnlySecurity owner_only;
  if (owner_only.attributes() == nullptr) {
    return Result::failure("无法在程序目录中创建文件：" + last_error_text());
  }
  HANDLE file =
      ::CreateFileW(wide->c_str(), GENERIC_READ | GENERIC_WRITE | WRITE_DAC, FILE_SHARE_READ,
                    owner_only.attributes(), CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return Result::failure("无法在程序目录中创建文件：" + last_error_text());
  }
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(file), _O_BINARY);
  if (fd < 0) {
    ::CloseHandle(file);
    ::DeleteFileW(wide->c_str());
    return Result::failure("无法在程序目录中创建文件：" + error_text(ERROR_TOO_MANY_OPEN_FILES));
  }
  return std::unique_ptr<FileReplacement>(new FileReplacement(target, temporary, fd));
}

FileReplacement::~FileReplacement() {
  if (fd_ >= 0) ::_close(fd_);
  if (!committed_) {
    if (const auto wide = system_path(temporary_)) ::DeleteFileW(wide->c_str());
  }
}

Expected<bool> FileReplacement::append(std::string_view bytes) {
  while (!bytes.empty()) {
    const auto chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!::WriteFile(handle_of(fd_), bytes.data(), chunk, &written, nullptr) || written == 0) {
      return Expected<bool>::failure("写入更新文件失败：" + last_error_text());
    }
    bytes.remove_prefix(written);
  }
  return true;
}

Expected<std::string> FileReplacement::written(std::uint64_t max_bytes) const {
  const HANDLE file = handle_of(fd_);
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(file, &size)) {
    return Expected<std::string>::failure("读取更新文件失败：" + last_error_text());
  }
  if (static_cast<std::uint64_t>(size.QuadPart) > max_bytes) {
    return Expected<std::string>::failure("更新文件过大");
  }
  std::string bytes(static_cast<std::size_t>(size.QuadPart), '\0');
  std::size_t done = 0;
  while (done < bytes.size()) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(done);
    at.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(done) >> 32);
    const auto chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
    DWORD got = 0;
    if (!::ReadFile(file, bytes.data() + done, chunk, &got, &at) || got == 0) {
      return Expected<std::string>::failure("读取更新文件失败：" + last_error_text());
    }
    done += got;
  }
  // A positioned read moves the file pointer of a synchronous handle: appends go on at the
  // end.
  LARGE_INTEGER zero{};
  ::SetFilePointerEx(file, zero, nullptr, FILE_END);
  return bytes;
}

Expected<bool> FileReplacement::commit() {
  using Result = Expected<bool>;
  const auto target = system_path(target_);
  const auto temporary = system_path(temporary_);
  if (!target || !temporary) return Result::failure("替换程序文件失败：" + invalid_path_text());
  const HANDLE file = handle_of(fd_);
  // The new program is open to whom the old one was.
  if (!take_access_list(*target, file)) inherit_access_list(file);
  if (!::FlushFileBuffers(file)) return Result::failure("写入更新文件失败：" + last_error_text());
  const int closed = ::_close(fd_);
  fd_ = -1;
  if (closed != 0) return Result::failure("写入更新文件失败：" + last_error_text());
  constexpr DWORD kMove = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;
  if (::MoveFileExW(temporary->c_str(), target->c_str(), kMove)) {
    committed_ = true;
    return true;
  }
  DWORD err = ::GetLastError();
  // A running program cannot be replaced, only renamed: it steps aside first.
  const auto aside = system_path(beside(target_, ".old-"));
  if (err != ERROR_ACCESS_DENIED || !aside ||
      !::MoveFileExW(target->c_str(), aside->c_str(), MOVEFILE_WRITE_THROUGH)) {
    return Result::failure("替换程序文件失败：" + error_text(err));
  }
  if (!::MoveFileExW(temporary->c_str(), target->c_str(), kMove)) {
    err = ::GetLastError();
    ::MoveFileExW(aside->c_str(), target->c_str(), MOVEFILE_WRITE_THROUGH);  // back in place
    return Result::failure("替换程序文件失败：" + error_text(err));
  }
  committed_ = true;
  // Gone now if nothing runs it; otherwise at the next start of the system, where this user
  // may ask for that, and left hidden beside the program where not.
  if (!::DeleteFileW(aside->c_str())) {
    ::MoveFileExW(aside->c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
  }
  return true;
}

bool may_replace_file(const std::string& path) {
  const auto wide = system_path(path);
  const auto probe = system_path(beside(path, ".probe-"));
  if (!wide || !probe) return false;
  // Renaming it needs the right to delete it; a running program allows that.
  Handle file(::CreateFileW(wide->c_str(), DELETE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file.valid()) return false;
  // And a new file must be allowed in its folder.
  Handle created(::CreateFileW(probe->c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
  return created.valid();
}

bool installed_by_package_manager(const std::string&, std::string_view) {
  // No system-wide package manager keeps a list of the files it placed.
  return false;
}

}  // namespace vastmere::platform
