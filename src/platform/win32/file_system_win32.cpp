// Listing directories and reading metadata on Windows without following reparse points:
// handles opened with FILE_FLAG_OPEN_REPARSE_POINT, listings by FindFirstFileExW. Paths of
// any length reach the system through the \\?\ prefix.
#include "platform/file_system.h"
#include "platform/win32/file_ops.h"
#include "platform/win32/find_listing.h"
#include "platform/win32/handle.h"
#include "platform/win32/wide_text.h"
#include "platform/win32/windows_api.h"

namespace vastmere::platform {
namespace {

// Error text given by list_directory and open_directory when the path itself is a reparse point,
// in place of listing through it.
constexpr const char* kLinkNotFollowed = "a link (reparse point), not followed";

// The volume's 64-bit file number, joined from its two halves; together with dwVolumeSerialNumber
// it identifies one file across all its hard links.
std::uint64_t index_of(const BY_HANDLE_FILE_INFORMATION& info) {
  return (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
}

// A handle for reading the metadata of `path`; a link is opened itself unless `follow`.
Handle open_metadata(const std::wstring& path, bool follow) {
  // Asks for attribute reads only and allows every kind of sharing, so others' opens are not
  // blocked; FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a directory at all.
  return Handle(::CreateFileW(
      path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING,
      FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT), nullptr));
}

// The path the system resolves `handle` to, in the user's form; empty on failure.
std::string final_path(HANDLE handle) {
  const std::wstring path = final_path_of(handle);
  return path.empty() ? std::string() : user_path(path);
}

// The serial number of the volume holding `path`, for entries that could not be opened.
std::uint64_t volume_serial(const std::wstring& path) {
  // The buffer has room for the path and two more characters, so the root the system names fits; a
  // failure at either call gives serial 0.
  std::wstring root(path.size() + 2, L'\0');
  if (!::GetVolumePathNameW(path.c_str(), root.data(), static_cast<DWORD>(root.size()))) {
    return 0;
  }
  DWORD serial = 0;
  if (!::GetVolumeInformationW(root.c_str(), nullptr, 0, &serial, nullptr, nullptr, nullptr, 0)) {
    return 0;
  }
  return serial;
}

bool is_absolute(const std::wstring& system) { return system.starts_with(L"\\\\?\\"); }

}  // namespace

// Opens the entry itself, never what a link points to, and classifies it from one
// GetFileInformationByHandle call: a link or directory gets time and identity only, a file also
// its size, link count and allocation.
Expected<EntryInfo> entry_info(const std::string& path) {
  const auto wide = system_path(path);
  if (!wide) return Expected<EntryInfo>::failure(invalid_path_text());
  Handle handle = open_metadata(*wide, false);
  if (!handle.valid()) {
    // Open elsewhere without sharing (a page file, say): the directory's listing still
    // tells what it is.
    const DWORD err = ::GetLastError();
    // A search for the exact path, with no wildcard, returns just that entry's own directory
    // record.
    WIN32_FIND_DATAW data{};
    HANDLE search = ::FindFirstFileExW(wide->c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                                       nullptr, 0);
    // When the search fails too, the error reported is the one from opening, which says why the
    // entry was out of reach.
    if (search == INVALID_HANDLE_VALUE) return Expected<EntryInfo>::failure(error_text(err));
    ::FindClose(search);
    EntryInfo info;
    // With an empty name fill_entry takes the whole path as the entry's; the serial comes from
    // volume_serial, as no handle is open here.
    fill_entry(data.dwFileAttributes,
               (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow,
               data.ftLastWriteTime, volume_serial(*wide), cluster_size(path), *wide, {}, info);
    return info;
  }
  BY_HANDLE_FILE_INFORMATION by_handle{};
  if (!::GetFileInformationByHandle(handle.get(), &by_handle)) {
    return Expected<EntryInfo>::failure(last_error_text());
  }
  const DWORD attributes = by_handle.dwFileAttributes;
  const std::uint64_t size =
      (static_cast<std::uint64_t>(by_handle.nFileSizeHigh) << 32) | by_handle.nFileSizeLow;
  EntryInfo info;
  info.mtime_ms = unix_ms(by_handle.ftLastWriteTime);
  info.identity = {by_handle.dwVolumeSerialNumber, index_of(by_handle)};
  // Reparse points stop here with nothing behind them measured, as fill_entry treats links in
  // listings.
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    info.kind = EntryKind::kLink;
    return info;
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    info.kind = EntryKind::kDirectory;
    return info;
  }
  // A file is measured as its directory's listing measures it; the handle is at hand, so
  // its link count is known whatever its size.
  info.kind = EntryKind::kFile;
  info.size = size;
  info.multi_link = by_handle.nNumberOfLinks > 1;
  // A cloud placeholder gets its logical size but no allocation, since its data is not on this
  // disk.
  if (is_cloud_placeholder(attributes)) {
    info.cloud = true;
    return info;
  }
  FILE_STANDARD_INFO standard{};
  // Large files take the volume's own allocation; a smaller file, a failed query or a reported 0
  // uses the cluster estimate, e.g. 5000 bytes on 4096-byte clusters gives 8192.
  if (size >= kAccurateSizeThreshold &&
      ::GetFileInformationByHandleEx(handle.get(), FileStandardInfo, &standard, sizeof standard) &&
      standard.AllocationSize.QuadPart > 0) {
    info.allocated = static_cast<std::uint64_t>(standard.AllocationSize.QuadPart);
  } else {
    info.allocated = listed_allocation(size, attributes, cluster_size(path));
  }
  return info;
}

// The directory's own time and volume, opened through a link only when follow_link is set; a file
// or an unfollowed reparse point fails with ERROR_DIRECTORY, and the last two fields stay 0.
Expected<DirectoryInfo> directory_info(const std::string& path, bool follow_link) {
  const auto wide = system_path(path);
  if (!wide) return Expected<DirectoryInfo>::failure(invalid_path_text());
  Handle handle = open_metadata(*wide, follow_link);
  if (!handle.valid()) return Expected<DirectoryInfo>::failure(last_error_text());
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(handle.get(), &info)) {
    return Expected<DirectoryInfo>::failure(last_error_text());
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return Expected<DirectoryInfo>::failure(error_text(ERROR_DIRECTORY));
  }
  return DirectoryInfo{unix_ms(info.ftLastWriteTime), info.dwVolumeSerialNumber, 0, 0};
}

Expected<std::unique_ptr<DirectoryListing>> list_directory(const std::string& path,
                                                           bool follow_link, std::uint64_t volume) {
  using Result = Expected<std::unique_ptr<DirectoryListing>>;
  const auto wide = system_path(path);
  if (!wide) return Result::failure(invalid_path_text());
  if (!follow_link) {
    // The listing itself would go through a link in the directory's place.
    const DWORD attributes = ::GetFileAttributesW(wide->c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return Result::failure(last_error_text());
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return Result::failure(kLinkNotFollowed);
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      return Result::failure(error_text(ERROR_DIRECTORY));
    }
  }
  auto listing = FindListing::open(*wide, volume, cluster_size(path));
  if (!listing) return Result::failure(error_text(listing.error()));
  return Result(std::unique_ptr<DirectoryListing>(std::move(listing.value())));
}

// Opens a directory without following a link at its path and returns its info with a listing of
// it; every failure carries a Reason, so a missing path can be told from a refused or wrong one.
Expected<OpenedDirectory, OpenFailure> open_directory(const std::string& path) {
  using Result = Expected<OpenedDirectory, OpenFailure>;
  using Reason = OpenFailure::Reason;
  // Any system error not named here maps to kOther.
  const auto reason_of = [](DWORD err) {
    if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) return Reason::kMissing;
    if (err == ERROR_ACCESS_DENIED) return Reason::kDenied;
    if (err == ERROR_DIRECTORY) return Reason::kNotDirectory;
    return Reason::kOther;
  };
  const auto wide = system_path(path);
  if (!wide) return Result::failure({Reason::kOther, invalid_path_text()});
  Handle handle = open_metadata(*wide, false);
  if (!handle.valid()) {
    const DWORD err = ::GetLastError();
    return Result::failure({reason_of(err), error_text(err)});
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(handle.get(), &info)) {
    const DWORD err = ::GetLastError();
    return Result::failure({reason_of(err), error_text(err)});
  }
  // Tested before the directory bit, so a junction, which carries both bits, is refused as a link.
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return Result::failure({Reason::kNotDirectory, kLinkNotFollowed});
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return Result::failure({Reason::kNotDirectory, error_text(ERROR_DIRECTORY)});
  }
  // The serial read from the handle becomes the volume of every listed entry, so the directory and
  // its entries agree.
  const std::uint64_t volume = info.dwVolumeSerialNumber;
  auto listing = FindListing::open(*wide, volume, cluster_size(path));
  if (!listing) return Result::failure({reason_of(listing.error()), error_text(listing.error())});
  return OpenedDirectory{DirectoryInfo{unix_ms(info.ftLastWriteTime), volume, 0, 0},
                         std::move(listing.value())};
}

// Resolves links among the parent folders but not in the last component, so an item that is itself
// a link keeps its own name; a non-absolute path comes back unchanged, and the canonical form
// whenever the parent cannot be resolved.
std::string moved_item_path(const std::string& path) {
  const auto wide = system_path(path);
  if (!wide || !is_absolute(*wide)) return path;
  const std::string canonical = user_path(*wide);
  const std::string parent = parent_path(canonical);
  if (parent.empty()) return canonical;  // a volume's root
  const auto parent_wide = system_path(parent);
  if (!parent_wide) return canonical;
  Handle handle = open_metadata(*parent_wide, true);
  if (!handle.valid()) return canonical;
  const std::string resolved = final_path(handle.get());
  if (resolved.empty()) return canonical;
  return join_path(resolved, last_component(canonical));
}

// The final path with every link followed, including one at the entry itself; empty for a path
// that is not absolute or cannot be opened.
std::string resolved_path(const std::string& path) {
  const auto wide = system_path(path);
  if (!wide || !is_absolute(*wide)) return {};
  Handle handle = open_metadata(*wide, true);
  if (!handle.valid()) return {};
  return final_path(handle.get());
}

}  // namespace vastmere::platform
