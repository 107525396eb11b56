// What a walk counts by the rules of the system the tests run on, beside temp_tree.h's
// measure: a directory's own part of its total, how hard links count, which names a tree
// may hold, and paths and lookup keys in the system's own style. Test code: it may use the
// system directly.
#pragma once

#ifdef _WIN32
#include <windows.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <chrono>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <ratio>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/path_style.h"
#include "support/environment.h"
#include "support/temp_tree.h"

namespace vastmere::testing {

#ifdef _WIN32
// Names are UTF-16 and may hold no control characters.
inline constexpr bool kNamesTakeAnyByte = false;
// Only files of 1 MiB or more are opened for their identity: a smaller file with several
// names counts once per name.
inline constexpr std::uint64_t kLinksKnownFrom = 1 << 20;
// A symbolic link counts nothing, not even its own text.
inline constexpr bool kLinksTakeSpace = false;
#else
inline constexpr bool kNamesTakeAnyByte = true;
inline constexpr std::uint64_t kLinksKnownFrom = 0;
inline constexpr bool kLinksTakeSpace = true;
#endif

// A size of at least `wanted` at which a file with several names is known as one file and
// counted once.
inline constexpr std::uint64_t linked_size(std::uint64_t wanted) {
  return wanted < kLinksKnownFrom ? kLinksKnownFrom : wanted;
}

// `relative`, written with '/', in the system's own style.
inline std::string native(std::string_view relative) {
  std::string out(relative);
  for (char& c : out) {
    if (c == '/') c = kTreeSeparator;
  }
  return out;
}

// `path` below `root`, written with '/' ("" for the root itself).
inline std::string relative_to(const std::string& root, const std::string& path) {
  if (path.size() <= root.size()) return "";
  std::string out = path.substr(root.size() + 1);
  for (char& c : out) {
    if (c == kTreeSeparator) c = '/';
  }
  return out;
}

// The key the scan's tables file `path` under.
inline std::string key_of(const std::string& path) {
  return platform::native_path_style().key(path);
}

// A system tree that stays the same while a test reads it: /usr/share, or on Windows the
// system folder.
inline std::string quiet_system_tree() {
#ifdef _WIN32
  wchar_t windows[MAX_PATH + 1] = {};
  const UINT length = ::GetWindowsDirectoryW(windows, MAX_PATH);
  if (length == 0 || length > MAX_PATH) return {};
  return (std::filesystem::path(windows) / "system32").string();
#else
  return "/usr/share";
#endif
}

// The volume's root that holds `path` ("/" on POSIX, "C:\" say on Windows).
inline std::string volume_root_of(const std::string& path) {
  return std::filesystem::path(path).root_path().string();
}

// What a directory takes itself plus the symbolic links directly in it: the part of its
// total that no record below it carries. Windows counts neither (a directory's own size is
// 0 there and links count nothing). On POSIX the directory is opened a name at a time, so
// its path may be of any length; links whose metadata cannot be read add nothing.
inline std::pair<std::uint64_t, std::uint64_t> own_and_links(const std::string& directory) {
#ifdef _WIN32
  (void)directory;
  return {0, 0};
#else
  int fd = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (const auto& name : std::filesystem::path(directory).relative_path()) {
    const int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) {
      // Not to be opened: it counts itself only, as its parent's listing saw it.
      struct stat st {};
      ::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW);
      ::close(fd);
      return {static_cast<std::uint64_t>(st.st_size),
              static_cast<std::uint64_t>(st.st_blocks) * 512};
    }
    ::close(fd);
    fd = next;
  }
  struct stat st {};
  ::fstat(fd, &st);
  std::pair<std::uint64_t, std::uint64_t> sum{st.st_size, st.st_blocks * 512};
  DIR* stream = ::fdopendir(fd);
  while (const dirent* entry = stream != nullptr ? ::readdir(stream) : nullptr) {
    if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
      sum.first += static_cast<std::uint64_t>(st.st_size);
      sum.second += static_cast<std::uint64_t>(st.st_blocks) * 512;
    }
  }
  if (stream != nullptr) ::closedir(stream);
  return sum;
#endif
}

// Sets a path's last-write time `seconds` from now, so that a later change is certain to
// give it another one. On Windows a directory's handle needs backup semantics, which the
// C++ library there does not ask for.
inline void set_written(const std::string& path, int seconds) {
#ifdef _WIN32
  const auto when = std::chrono::system_clock::now() + std::chrono::seconds(seconds);
  // FILETIME counts 100 ns from 1601, 11644473600 s before 1970.
  using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>;
  const std::int64_t ticks = (std::chrono::duration_cast<Ticks>(when.time_since_epoch()) +
                              std::chrono::seconds(11644473600LL))
                                 .count();
  FILETIME time{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  HANDLE handle = ::CreateFileW(detail::long_path(path).c_str(), FILE_WRITE_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  const bool set = handle != INVALID_HANDLE_VALUE && ::SetFileTime(handle, nullptr, nullptr, &time);
  const DWORD error = ::GetLastError();
  if (handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
  if (!set) {
    throw std::runtime_error("cannot set the time of " + path + ": error " + std::to_string(error));
  }
#else
  std::filesystem::last_write_time(
      path, std::filesystem::file_time_type::clock::now() + std::chrono::seconds(seconds));
#endif
}

// measure_tree for trees of any depth. On Windows the C++ library's directory listing
// stops at MAX_PATH whatever the path's prefix, so the tree is listed by the system's own
// calls here.
inline TreeTotals measure_deep_tree(const std::string& root, unsigned max_level = UINT_MAX) {
#ifdef _WIN32
  TreeTotals totals;
  const std::filesystem::path top_path = detail::long_path(root);
  const auto top = detail::windows_measure(top_path);
  if (!top || (top->attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return totals;
  totals.directories = 1;
  const std::uint64_t cluster = detail::cluster_of(root);
  std::set<std::pair<std::uint64_t, std::uint64_t>> seen;
  std::vector<std::pair<std::wstring, unsigned>> todo{{top_path.wstring(), 0}};
  while (!todo.empty()) {
    const auto [directory, level] = todo.back();
    todo.pop_back();
    WIN32_FIND_DATAW found{};
    HANDLE search = ::FindFirstFileExW((directory + L"\\*").c_str(), FindExInfoBasic, &found,
                                       FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) continue;
    do {
      const std::wstring name = found.cFileName;
      if (name == L"." || name == L"..") continue;
      const std::wstring path = directory + L"\\" + name;
      const auto entry = detail::windows_measure(path);
      if (!entry || (entry->attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) continue;
      if ((entry->attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        if (entry->identity.first == top->identity.first && level < max_level) {
          ++totals.directories;
          todo.emplace_back(path, level + 1);
        }
        continue;
      }
      ++totals.files;
      if (entry->size >= (1u << 20) && entry->links > 1 && !seen.insert(entry->identity).second) {
        continue;
      }
      totals.size += entry->size;
      totals.al += detail::windows_allocation(*entry, cluster);
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
  }
  return totals;
#else
  return measure_tree(root, max_level);
#endif
}

}  // namespace vastmere::testing
