// The desktop on Windows: the recycle bin through the shell's file operation (IFileOperation)
// with a sink that cancels anything the shell would delete for good, Explorer started with
// one command line of our own making (no command interpreter), web addresses and launch
// files in Edge's app mode or the default browser, and plain file writes.
#include "platform/win32/windows_api.h"
// After windows.h:
#include <knownfolders.h>
#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/file_system.h"
#include "platform/path_text.h"
#include "platform/shell.h"
#include "platform/volumes.h"
#include "platform/win32/handle.h"
#include "platform/win32/wide_text.h"

namespace vastmere::platform {
namespace {

using Reason = TrashRefusal::Reason;

bool has_nul(const std::string& path) { return path.find('\0') != std::string::npos; }

template <class T>
Expected<T> failure(std::string text) {
  return Expected<T>::failure(std::move(text));
}

std::string hresult_text(HRESULT hr) { return error_text(static_cast<DWORD>(hr)); }

bool same_path(const std::string& a, const std::string& b) {
  const std::wstring wa = to_wide(a);
  const std::wstring wb = to_wide(b);
  return !wa.empty() && ::CompareStringOrdinal(wa.data(), static_cast<int>(wa.size()), wb.data(),
                                               static_cast<int>(wb.size()), TRUE) == CSTR_EQUAL;
}

std::string known_folder(REFKNOWNFOLDERID id) {
  wchar_t* folder = nullptr;
  std::string path;
  if (SUCCEEDED(::SHGetKnownFolderPath(id, KF_FLAG_DONT_VERIFY, nullptr, &folder)) &&
      folder != nullptr) {
    path = to_utf8(folder);
  }
  if (folder != nullptr) ::CoTaskMemFree(folder);
  return path;
}

// The system's own trees, by name and where they really are; what lies below them may
// still go.
std::vector<std::string> system_folders() {
  static const KNOWNFOLDERID* const kFolders[] = {
      &FOLDERID_Windows,
      &FOLDERID_System,
      &FOLDERID_SystemX86,
      &FOLDERID_ProgramFiles,
      &FOLDERID_ProgramFilesX86,
      &FOLDERID_ProgramFilesCommon,
      &FOLDERID_ProgramFilesCommonX86,
      &FOLDERID_ProgramData,
      &FOLDERID_UserProfiles,
  };
  std::vector<std::string> folders;
  for (const KNOWNFOLDERID* id : kFolders) {
    const std::string folder = known_folder(*id);
    if (folder.empty()) continue;
    folders.push_back(folder);
    if (std::string real = resolved_path(folder); !real.empty()) folders.push_back(real);
  }
  // The system volume's root: the tree everything above lives in.
  const std::string windows = known_folder(FOLDERID_Windows);
  if (windows.size() >= 3) folders.push_back(windows.substr(0, 3));
  return folders;
}

// The volume and file index of a directory; a link or junction is followed only when
// asked. Nothing for what is not a directory.
std::optional<std::pair<std::uint64_t, std::uint64_t>> identity(const std::string& path,
                                                                bool follow) {
  const auto wide = system_path(path);
  if (!wide) return std::nullopt;
  Handle handle(::CreateFileW(
      wide->c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING,
      FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT), nullptr));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!handle.valid() || !::GetFileInformationByHandle(handle.get(), &info)) return std::nullopt;
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return std::nullopt;
  }
  return std::pair<std::uint64_t, std::uint64_t>{
      info.dwVolumeSerialNumber,
      (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

// A COM apartment of the calling thread for as long as it lives.
class Apartment {
 public:
  Apartment()
      : result_(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {}
  Apartment(const Apartment&) = delete;
  Apartment& operator=(const Apartment&) = delete;
  ~Apartment() {
    if (SUCCEEDED(result_)) ::CoUninitialize();
  }
  HRESULT result() const { return result_; }

 private:
  HRESULT result_;
};

template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  ~ComPtr() {
    if (p_ != nullptr) p_->Release();
  }
  T* operator->() const { return p_; }
  T* get() const { return p_; }
  T** out() { return &p_; }
  void** out_void() { return reinterpret_cast<void**>(&p_); }

 private:
  T* p_ = nullptr;
};

// Watches the one deletion: cancels it unless the shell recycles the item, and notes
// whether the recycle bin received it. It lives on the stack of the operation's thread,
// which the shell calls synchronously.
class RecycleSink final : public IFileOperationProgressSink {
 public:
  bool recycled() const { return recycled_; }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IFileOperationProgressSink)) {
      *object = static_cast<IFileOperationProgressSink*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override { return --references_; }

  HRESULT STDMETHODCALLTYPE PreDeleteItem(DWORD flags, IShellItem*) override {
    // Without this flag the item would be deleted for good.
    return (flags & TSF_DELETE_RECYCLE_IF_POSSIBLE) != 0 ? S_OK : E_ABORT;
  }
  HRESULT STDMETHODCALLTYPE PostDeleteItem(DWORD, IShellItem*, HRESULT result,
                                           IShellItem* newly_created) override {
    if (SUCCEEDED(result) && newly_created != nullptr) {
      recycled_ = true;
      return S_OK;
    }
    return FAILED(result) ? result : E_ABORT;
  }

  HRESULT STDMETHODCALLTYPE StartOperations() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE FinishOperations(HRESULT) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE PreRenameItem(DWORD, IShellItem*, LPCWSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE PostRenameItem(DWORD, IShellItem*, LPCWSTR, HRESULT,
                                           IShellItem*) override {
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE PreMoveItem(DWORD, IShellItem*, IShellItem*, LPCWSTR) override {
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE PostMoveItem(DWORD, IShellItem*, IShellItem*, LPCWSTR, HRESULT,
                                         IShellItem*) override {
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE PreCopyItem(DWORD, IShellItem*, IShellItem*, LPCWSTR) override {
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE PostCopyItem(DWORD, IShellItem*, IShellItem*, LPCWSTR, HRESULT,
                                         IShellItem*) override {
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE PreNewItem(DWORD, IShellItem*, LPCWSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE PostNewItem(DWORD, IShellItem*, LPCWSTR, LPCWSTR, DWORD, HRESULT,
                                        IShellItem*) override {
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE UpdateProgress(UINT, UINT) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE ResetTimer() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE PauseTimer() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE ResumeTimer() override { return S_OK; }

 private:
  std::atomic<ULONG> references_{1};
  bool recycled_ = false;
};

// One item to the recycle bin, on the calling thread (which must be free to enter a
// single-threaded apartment); empty when it went, else why not.
std::string recycle(const std::wstring& path) {
  Apartment apartment;
  if (FAILED(apartment.result())) return hresult_text(apartment.result());
  ComPtr<IShellItem> item;
  HRESULT hr =
      ::SHCreateItemFromParsingName(path.c_str(), nullptr, IID_IShellItem, item.out_void());
  if (FAILED(hr)) return hresult_text(hr);
  ComPtr<IFileOperation> operation;
  hr = ::CoCreateInstance(CLSID_FileOperation, nullptr, CLSCTX_INPROC_SERVER, IID_IFileOperation,
                          operation.out_void());
  if (FAILED(hr)) return hresult_text(hr);
  hr = operation->SetOperationFlags(FOF_SILENT | FOF_ALLOWUNDO | FOF_NOERRORUI |
                                    FOFX_RECYCLEONDELETE | FOFX_EARLYFAILURE);
  if (FAILED(hr)) return hresult_text(hr);
  RecycleSink sink;
  DWORD cookie = 0;
  hr = operation->Advise(&sink, &cookie);
  if (FAILED(hr)) return hresult_text(hr);
  HRESULT result = operation->DeleteItem(item.get(), nullptr);
  if (SUCCEEDED(result)) result = operation->PerformOperations();
  const HRESULT unadvised = operation->Unadvise(cookie);
  if (FAILED(result)) return hresult_text(result);
  if (FAILED(unadvised)) return hresult_text(unadvised);
  BOOL aborted = FALSE;
  if (FAILED(operation->GetAnyOperationsAborted(&aborted)) || aborted || !sink.recycled()) {
    return "the recycle bin did not take the item";
  }
  return {};
}

// Starts a program with one command line and does not wait for it; false with the error.
bool start(const std::wstring& program, std::wstring line) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process)) {
    return false;
  }
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  return true;
}

// "open" with the handler the user chose for `target`, or with `scheme` the handler of that
// kind of address, which may be a shell extension: it runs in an apartment of its own. The
// error code, or ERROR_SUCCESS.
DWORD open_with_default_handler(const std::wstring& target, const wchar_t* scheme = nullptr) {
  DWORD err = ERROR_SUCCESS;
  std::thread([&] {
    Apartment apartment;
    SHELLEXECUTEINFOW execute{};
    execute.cbSize = sizeof execute;
    execute.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    if (scheme != nullptr) {
      execute.fMask |= SEE_MASK_CLASSNAME;
      execute.lpClass = scheme;
    }
    execute.lpVerb = L"open";
    execute.lpFile = target.c_str();
    execute.nShow = SW_SHOWNORMAL;
    if (!::ShellExecuteExW(&execute)) err = ::GetLastError();
  }).join();
  return err;
}

// Edge's program as its installer registered it, or nothing.
std::optional<std::wstring> edge_program() {
  static constexpr wchar_t kKey[] =
      L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\msedge.exe";
  for (const HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
    std::wstring value(MAX_PATH, L'\0');
    DWORD bytes = static_cast<DWORD>(value.size() * sizeof(wchar_t));
    if (::RegGetValueW(root, kKey, nullptr, RRF_RT_REG_SZ, nullptr, value.data(), &bytes) !=
        ERROR_SUCCESS) {
      continue;
    }
    value.resize(bytes / sizeof(wchar_t));
    while (!value.empty() && value.back() == L'\0') value.pop_back();
    const DWORD attributes = ::GetFileAttributesW(value.c_str());
    if (!value.empty() && attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      return value;
    }
  }
  return std::nullopt;
}

// The file:// address of a local path as browsers read it ("file:///C:/dir/a%20b.html",
// "file://server/share/x.html"): UTF-8 bytes other than letters, digits and "-._~/:" as %XX,
// so the address holds no quote or white space.
std::wstring file_address(const std::string& path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string address = path.starts_with("\\\\") ? "file:" : "file:///";
  for (const char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\\') {
      address += '/';
    } else if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
               (byte >= '0' && byte <= '9') ||
               std::string_view("-._~/:").find(c) != std::string_view::npos) {
      address += c;
    } else {
      address += '%';
      address += kHex[byte >> 4];
      address += kHex[byte & 15];
    }
  }
  return to_wide(address);
}

Expected<bool, FileWriteFailure> write_failure(FileWriteFailure::Reason reason,
                                               std::string detail) {
  return Expected<bool, FileWriteFailure>::failure({reason, std::move(detail)});
}

// Why what `attributes` describe is no plain file to write or open, or nothing.
std::optional<FileWriteFailure::Reason> not_plain(DWORD attributes) {
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return FileWriteFailure::Reason::kLink;
  if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0) {
    return FileWriteFailure::Reason::kNotRegularFile;
  }
  return std::nullopt;
}

}  // namespace

struct TrashGuard::Places {
  // In order of precedence: a folder is named for the first reason that covers it.
  std::vector<std::pair<std::string, Reason>> names;
  std::vector<std::pair<std::pair<std::uint64_t, std::uint64_t>, Reason>> identities;
  std::vector<std::string> system_folders;

  // The folder as it is named and as it resolves, and every folder above it.
  void keep(const std::string& folder, Reason itself, Reason above) {
    if (folder.empty()) return;
    for (std::string name : {moved_item_path(folder), resolved_path(folder)}) {
      Reason reason = itself;
      while (!name.empty()) {
        names.emplace_back(name, reason);
        if (auto id = identity(name, true)) identities.emplace_back(*id, reason);
        name = parent_path(name);
        reason = above;
      }
    }
  }
};

TrashGuard::TrashGuard(const std::string& data_directory) {
  auto places = std::make_unique<Places>();
  places->system_folders = system_folders();
  places->keep(known_folder(FOLDERID_Profile), Reason::kHomeDirectory, Reason::kAboveHome);
  places->keep(data_directory, Reason::kDataDirectory, Reason::kAboveDataDirectory);
  places_ = std::move(places);
}

TrashGuard::~TrashGuard() = default;

std::optional<TrashRefusal> TrashGuard::refusal(const std::string& path) const {
  if (has_nul(path)) return std::nullopt;
  const std::string item = moved_item_path(path);
  for (const std::string& folder : places_->system_folders) {
    if (same_path(item, folder)) return TrashRefusal{Reason::kSystemDirectory, item};
  }
  for (const auto& [name, reason] : places_->names) {
    if (same_path(item, name)) return TrashRefusal{reason, item};
  }
  // The same folder by another name; a link or junction is only itself.
  if (auto id = identity(item, false)) {
    for (const auto& [kept, reason] : places_->identities) {
      if (kept == *id) return TrashRefusal{reason, item};
    }
  }
  if (is_mount_point(item)) return TrashRefusal{Reason::kMountPoint, item};
  return std::nullopt;
}

bool path_exists(const std::string& path, bool follow_links) {
  const auto wide = system_path(path);
  if (!wide) return false;
  if (!follow_links) return ::GetFileAttributesW(wide->c_str()) != INVALID_FILE_ATTRIBUTES;
  Handle handle(::CreateFileW(wide->c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  // Held open elsewhere without sharing is still there.
  return handle.valid() || ::GetLastError() == ERROR_SHARING_VIOLATION;
}

Expected<bool> move_to_trash(const std::string& path) {
  const auto wide = system_path(path);
  if (!wide || !wide->starts_with(L"\\\\?\\")) return failure<bool>(invalid_path_text());
  // The shell parses names without the \\?\ prefix; a volume's root has no parent to leave.
  const std::string item = user_path(*wide);
  if (parent_path(item).empty()) return failure<bool>(error_text(ERROR_ACCESS_DENIED));
  // A thread of its own: its apartment must be single-threaded, whatever the caller's is.
  std::string problem;
  std::thread([&] { problem = recycle(to_wide(item)); }).join();
  if (!problem.empty()) return failure<bool>(std::move(problem));
  return true;
}

Expected<bool, FileManagerFailure> show_in_file_manager(const std::string& path, bool select) {
  using Result = Expected<bool, FileManagerFailure>;
  using Reason = FileManagerFailure::Reason;
  if (has_nul(path) || !path_exists(path, true)) {
    return Result::failure({Reason::kMissing, error_text(ERROR_FILE_NOT_FOUND)});
  }
  // Explorer reads "/select," and a quoted path itself; a name holds no quote. A root keeps
  // its backslash unquoted, where a quote after it would be read as part of the name.
  std::string shown = path;
  while (shown.size() > 3 && is_separator(shown.back())) shown.pop_back();
  const bool root = shown.size() == 3 && shown[1] == ':';
  std::wstring windows(MAX_PATH, L'\0');
  windows.resize(::GetWindowsDirectoryW(windows.data(), MAX_PATH));
  const std::wstring explorer = join_path(windows, L"explorer.exe");
  std::wstring line = L"\"" + explorer + L"\" ";
  if (select) line += L"/select,";
  line += root ? to_wide(shown) : L"\"" + to_wide(shown) + L"\"";
  DWORD explorer_error = ERROR_PATH_NOT_FOUND;
  if (!windows.empty()) {
    if (start(explorer, line)) return true;
    explorer_error = ::GetLastError();
  }

  // Without Explorer, the folder opens with its default handler. Only ever a folder: "open"
  // on a file would run it.
  std::string folder = shown;
  const auto shown_wide = system_path(shown);
  const DWORD attributes =
      shown_wide ? ::GetFileAttributesW(shown_wide->c_str()) : INVALID_FILE_ATTRIBUTES;
  if (!root && (select || attributes == INVALID_FILE_ATTRIBUTES ||
                (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)) {
    folder = parent_path(shown);
  }
  if (folder.empty()) {
    return Result::failure({Reason::kLaunchFailed, "explorer.exe: " + error_text(explorer_error)});
  }
  const DWORD err = open_with_default_handler(to_wide(folder));
  if (err == ERROR_SUCCESS) return true;
  const Reason reason =
      err == ERROR_NO_ASSOCIATION ? Reason::kNoApplication : Reason::kLaunchFailed;
  return Result::failure({reason, "explorer.exe: " + error_text(explorer_error) +
                                      "; default handler: " + error_text(err)});
}

Expected<bool> open_in_browser(const std::string& address) {
  if (!is_web_address(address)) return failure<bool>(error_text(ERROR_INVALID_PARAMETER));
  const std::wstring wide = to_wide(address);
  // App mode gives the page a window of its own, as a desktop program has. The address
  // holds no quote or white space, so it is one argument as it stands.
  DWORD edge_error = ERROR_FILE_NOT_FOUND;
  if (const auto edge = edge_program()) {
    if (start(*edge, L"\"" + *edge + L"\" --app=" + wide)) return true;
    edge_error = ::GetLastError();
  }
  const DWORD err = open_with_default_handler(wide);
  if (err == ERROR_SUCCESS) return true;
  return failure<bool>("msedge.exe: " + error_text(edge_error) +
                       "; default browser: " + error_text(err));
}

Expected<bool> open_launch_file_in_browser(const std::string& path) {
  const auto wide = system_path(path);
  if (!wide || !wide->starts_with(L"\\\\?\\")) return failure<bool>(invalid_path_text());
  const DWORD attributes = ::GetFileAttributesW(wide->c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return failure<bool>(last_error_text());
  if (not_plain(attributes)) return failure<bool>("not a regular file");
  const std::wstring address = file_address(user_path(*wide));
  DWORD edge_error = ERROR_FILE_NOT_FOUND;
  if (const auto edge = edge_program()) {
    if (start(*edge, L"\"" + *edge + L"\" --app=" + address)) return true;
    edge_error = ::GetLastError();
  }
  // The handler of web addresses, not whatever opens .html files (an editor, say).
  const DWORD err = open_with_default_handler(address, L"http");
  if (err == ERROR_SUCCESS) return true;
  return failure<bool>("msedge.exe: " + error_text(edge_error) +
                       "; default browser: " + error_text(err));
}

Expected<bool, FileWriteFailure> write_whole_file(const std::string& path,
                                                  std::string_view contents) {
  using Reason = FileWriteFailure::Reason;
  const auto wide = system_path(path);
  // The device namespace (pipes, ports, drives) is no place for a file.
  if (!wide || wide->starts_with(L"\\\\.\\")) {
    return write_failure(Reason::kSystem, invalid_path_text());
  }
  // A look first, at the name's own entry: a link or a junction is refused, not followed.
  if (const DWORD seen = ::GetFileAttributesW(wide->c_str()); seen != INVALID_FILE_ATTRIBUTES) {
    if (const auto refused = not_plain(seen)) return write_failure(*refused, "not a regular file");
  }
  // Opened as it is (a reparse point put in its place since the look included) and judged
  // again before anything is written.
  Handle file(::CreateFileW(wide->c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file.valid()) return write_failure(Reason::kSystem, last_error_text());
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!::GetFileInformationByHandleEx(file.get(), FileAttributeTagInfo, &tag, sizeof tag)) {
    return write_failure(Reason::kSystem, last_error_text());
  }
  if (const auto refused = not_plain(tag.FileAttributes)) {
    return write_failure(*refused, "not a regular file");
  }
  if (::GetFileType(file.get()) != FILE_TYPE_DISK) {
    return write_failure(Reason::kNotRegularFile, "not a regular file");
  }
  // Written in place: the file's access list, attributes and other names stay.
  while (!contents.empty()) {
    const auto chunk = static_cast<DWORD>(std::min<std::size_t>(contents.size(), 1u << 30));
    DWORD written = 0;
    if (!::WriteFile(file.get(), contents.data(), chunk, &written, nullptr) || written == 0) {
      return write_failure(Reason::kSystem, last_error_text());
    }
    contents.remove_prefix(written);
  }
  if (!::SetEndOfFile(file.get())) return write_failure(Reason::kSystem, last_error_text());
  if (!::CloseHandle(file.release())) return write_failure(Reason::kSystem, last_error_text());
  return true;
}

}  // namespace vastmere::platform
