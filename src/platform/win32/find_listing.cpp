/*
 * Keeps a per-volume cluster cache, classifies entries for listings and single lookups, and walks
 * one directory. FindListing::open gets the first entry together with the search handle and holds
 * it back with pending_, so next returns it before any FindNextFileW call. next skips "." and
 * "..", runs each entry through fill_entry, which resets the EntryInfo each time, and keeps the
 * UTF-8 name in name_.
 */
#include "platform/win32/find_listing.h"

#include <cwchar>
#include <mutex>
#include <unordered_map>

#include "platform/win32/handle.h"
#include "platform/win32/wide_text.h"

namespace vastmere::platform {
namespace {

// Data not on this disk: a cloud file's placeholder.
constexpr DWORD kRecallOnOpen = 0x00040000;
constexpr DWORD kRecallOnDataAccess = 0x00400000;

// Joins two DWORD halves into 64 bits; also used for the file index, which comes split the same
// way.
std::uint64_t file_size_of(DWORD high, DWORD low) {
  return (static_cast<std::uint64_t>(high) << 32) | low;
}

// Exactly "." or ".."; names such as ".git" or "..." pass through.
bool is_dot_or_dot_dot(const wchar_t* name) {
  return name[0] == L'.' && (name[1] == L'\0' || (name[1] == L'.' && name[2] == L'\0'));
}

// The key of a volume in the cluster cache: a drive path's first three characters, else
// the root the system names for it.
std::wstring volume_key(const std::string& path) {
  // A drive path is known by its letter and colon alone; OR-ing in 0x20 lowercases an ASCII
  // letter, so "C:\a" and "c:\b" share the key "c:\".
  const bool drive = path.size() >= 2 && path[1] == ':' &&
                     ((path[0] >= 'a' && path[0] <= 'z') || (path[0] >= 'A' && path[0] <= 'Z'));
  if (drive) {
    std::wstring key{static_cast<wchar_t>(path[0] | 0x20), L':', L'\\'};
    return key;
  }
  const auto wide = system_path(path);
  if (!wide) return {};
  std::wstring root(wide->size() + 2, L'\0');
  if (!::GetVolumePathNameW(wide->c_str(), root.data(), static_cast<DWORD>(root.size()))) {
    return {};
  }
  // The buffer was sized larger than needed; the key is cut to the characters the call wrote.
  root.resize(std::wcslen(root.c_str()));
  return root;
}

}  // namespace

// The disk is asked outside the lock, so two threads may both ask about a new volume and emplace
// keeps the first answer. A failed query is cached as 0 too, and that volume then stays unknown.
// E.g. 8 sectors of 512 bytes give 4096.
std::uint64_t cluster_size(const std::string& path) {
  static std::mutex mutex;
  static std::unordered_map<std::wstring, std::uint64_t> cache;
  const std::wstring key = volume_key(path);
  if (key.empty()) return 0;
  {
    std::lock_guard lock(mutex);
    if (const auto found = cache.find(key); found != cache.end()) return found->second;
  }
  DWORD sectors_per_cluster = 0;
  DWORD bytes_per_sector = 0;
  DWORD free_clusters = 0;
  DWORD clusters = 0;
  std::uint64_t size = 0;
  if (::GetDiskFreeSpaceW(key.c_str(), &sectors_per_cluster, &bytes_per_sector, &free_clusters,
                          &clusters)) {
    size = static_cast<std::uint64_t>(sectors_per_cluster) * bytes_per_sector;
  }
  std::lock_guard lock(mutex);
  cache.emplace(key, size);
  return size;
}

bool is_cloud_placeholder(DWORD attributes) {
  return (attributes & (kRecallOnOpen | kRecallOnDataAccess)) != 0;
}

// Rounds up to a multiple of the cluster: with 4096-byte clusters, 1 byte gives 4096 and 4097
// gives 8192.
std::uint64_t listed_allocation(std::uint64_t size, DWORD attributes, std::uint64_t cluster) {
  if ((attributes & (FILE_ATTRIBUTE_SPARSE_FILE | FILE_ATTRIBUTE_COMPRESSED)) != 0 || size == 0 ||
      cluster == 0) {
    return size;
  }
  return (size + cluster - 1) / cluster * cluster;
}

void fill_entry(DWORD attributes, std::uint64_t size, const FILETIME& last_write,
                std::uint64_t volume, std::uint64_t cluster, std::wstring_view directory,
                std::wstring_view name, EntryInfo& info) {
  info = EntryInfo{};
  info.mtime_ms = unix_ms(last_write);
  info.identity.volume = volume;
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    info.kind = EntryKind::kLink;  // never followed, nothing counted
    return;
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    info.kind = EntryKind::kDirectory;
    return;
  }
  info.kind = EntryKind::kFile;
  info.size = size;
  if (is_cloud_placeholder(attributes)) {
    info.cloud = true;
    return;
  }
  // Only large files cost an extra open by path, which can fail if the entry is gone or locked
  // meanwhile; the estimate below then applies.
  if (size >= kAccurateSizeThreshold) {
    const std::wstring path = name.empty() ? std::wstring(directory) : join_path(directory, name);
    Handle file(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    BY_HANDLE_FILE_INFORMATION by_handle{};
    if (file.valid() && ::GetFileInformationByHandle(file.get(), &by_handle)) {
      FILE_STANDARD_INFO standard{};
      if (::GetFileInformationByHandleEx(file.get(), FileStandardInfo, &standard,
                                         sizeof standard) &&
          standard.AllocationSize.QuadPart > 0) {
        info.allocated = static_cast<std::uint64_t>(standard.AllocationSize.QuadPart);
      }
      // The file index is kept only for a file with more than one link; otherwise identity holds
      // just the volume.
      if (by_handle.nNumberOfLinks > 1) {
        info.multi_link = true;
        info.identity = {by_handle.dwVolumeSerialNumber,
                         file_size_of(by_handle.nFileIndexHigh, by_handle.nFileIndexLow)};
      }
      // A usable allocation from the volume ends the work; a 0 or a failed query falls through to
      // the estimate.
      if (info.allocated != 0) return;
    }
  }
  info.allocated = listed_allocation(size, attributes, cluster);
}

Expected<std::unique_ptr<FindListing>, DWORD> FindListing::open(std::wstring directory,
                                                                std::uint64_t volume,
                                                                std::uint64_t cluster) {
  using Result = Expected<std::unique_ptr<FindListing>, DWORD>;
  std::unique_ptr<FindListing> listing(new FindListing(std::move(directory), volume, cluster));
  const std::wstring pattern = join_path(listing->directory_, L"*");
  listing->search_ = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &listing->data_,
                                        FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (listing->search_ == INVALID_HANDLE_VALUE) {
    const DWORD err = ::GetLastError();
    // Only ERROR_FILE_NOT_FOUND means an empty directory; in that case search_ stays invalid, so
    // next returns false at once.
    if (err != ERROR_FILE_NOT_FOUND) return Result::failure(err);
    return listing;  // nothing inside, not even "." (a volume's root)
  }
  listing->pending_ = true;
  return listing;
}

FindListing::~FindListing() {
  if (search_ != INVALID_HANDLE_VALUE) ::FindClose(search_);
}

bool FindListing::next(std::string_view& name, EntryInfo& info) {
  for (;;) {
    if (!pending_) {
      if (search_ == INVALID_HANDLE_VALUE || !::FindNextFileW(search_, &data_)) {
        // A listing that fails half-way ends there, like one that is complete.
        return false;
      }
    }
    pending_ = false;
    if (is_dot_or_dot_dot(data_.cFileName)) continue;
    fill_entry(data_.dwFileAttributes, file_size_of(data_.nFileSizeHigh, data_.nFileSizeLow),
               data_.ftLastWriteTime, volume_, cluster_, directory_, data_.cFileName, info);
    // The view points into name_, so it stays valid only until the next call or the listing's
    // destruction.
    name_ = to_utf8(data_.cFileName);
    name = name_;
    return true;
  }
}

}  // namespace vastmere::platform
