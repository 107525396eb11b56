// Real directory trees for file-system tests: files of given sizes, sparse files, hard and
// symbolic links, directories without permissions, odd names, deep chains (also deeper and
// longer than whole paths allow); and a plain measure of a tree to check walkers against.
// Test code: it may use the system directly. On Windows the tree has no FIFOs and no
// permission bits (kTreeHasFifos, kTreeHasPermissionBits say so: tests skip what needs
// them), and the measure follows Windows' rules (see measure_tree).
#pragma once

#ifdef _WIN32
#include <windows.h>
#include <winioctl.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <climits>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/system.h"

namespace vastmere::testing {

#ifdef _WIN32
inline constexpr bool kTreeHasFifos = false;
inline constexpr bool kTreeHasPermissionBits = false;
inline constexpr char kTreeSeparator = '\\';
#else
inline constexpr bool kTreeHasFifos = true;
inline constexpr bool kTreeHasPermissionBits = true;
inline constexpr char kTreeSeparator = '/';
#endif

namespace detail {

#ifdef _WIN32
// The path with the prefix that lifts MAX_PATH, for trees deeper than whole paths allow.
inline std::filesystem::path long_path(const std::string& path) {
  return std::filesystem::path(L"\\\\?\\" + std::filesystem::path(path).wstring());
}
#else

inline constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// The names in one directory, without "." and "..".
inline std::vector<std::string> names_in(int fd) {
  std::vector<std::string> names;
  DIR* stream = ::fdopendir(::dup(fd));
  if (stream == nullptr) return names;
  ::rewinddir(stream);  // the copy shares its position with `fd`, which may have been read
  while (const dirent* entry = ::readdir(stream)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(stream);
  return names;
}

// rm -rf for trees whose paths are longer than PATH_MAX or deeper than the descriptor
// limit: one open directory at a time, going down by name and up by "..".
inline void remove_deep(const std::string& root) {
  int here = ::open(root.c_str(), kDirectoryFlags);
  std::vector<std::string> below;            // names from the root down to `here`
  std::vector<std::set<std::string>> stuck;  // per level: subdirectories that would not go
  stuck.emplace_back();
  while (here >= 0) {
    std::string next;
    for (const std::string& name : names_in(here)) {
      struct stat st;
      if (::fstatat(here, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (!S_ISDIR(st.st_mode)) {
        ::unlinkat(here, name.c_str(), 0);
      } else if (next.empty() && !stuck.back().contains(name)) {
        next = name;
      }
    }
    if (!next.empty()) {
      const int sub = ::openat(here, next.c_str(), kDirectoryFlags);
      if (sub >= 0) {
        ::close(here);
        here = sub;
        below.push_back(next);
        stuck.emplace_back();
      } else if (::unlinkat(here, next.c_str(), AT_REMOVEDIR) != 0) {
        stuck.back().insert(next);
      }
      continue;
    }
    const int up = below.empty() ? -1 : ::openat(here, "..", kDirectoryFlags);
    ::close(here);
    here = up;
    if (below.empty()) break;
    stuck.pop_back();
    if (here >= 0 && ::unlinkat(here, below.back().c_str(), AT_REMOVEDIR) != 0) {
      stuck.back().insert(below.back());
    }
    below.pop_back();
  }
  ::rmdir(root.c_str());
}
#endif

}  // namespace detail

// A directory under the system's temporary folder, removed with everything in it at the
// end of the test (permissions are restored first so nothing is left behind).
class TempTree {
 public:
  explicit TempTree(std::string_view label = "tree") {
    root_ = (std::filesystem::temp_directory_path() /
             ("vastmere-" + std::string(label) + "-" + platform::random_hex(6)))
                .string();
    std::filesystem::create_directories(root_);
  }
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;
  ~TempTree() {
    std::error_code ignored;
#ifdef _WIN32
    std::filesystem::remove_all(detail::long_path(root_), ignored);  // any path length
#else
    for (const std::string& locked : locked_) {
      ::chmod(locked.c_str(), 0700);
    }
    std::filesystem::remove_all(root_, ignored);
    struct stat st;
    if (::lstat(root_.c_str(), &st) == 0) detail::remove_deep(root_);  // too deep or too long
#endif
  }

  const std::string& root() const { return root_; }
  // Absolute path of a path relative to the root ("" is the root itself), in the system's
  // own style: `relative` is written with '/' on every system.
  std::string path(std::string_view relative) const {
    if (relative.empty()) return root_;
    std::string full = root_ + kTreeSeparator + std::string(relative);
    for (char& c : full) {
      if (c == '/') c = kTreeSeparator;
    }
    return full;
  }

  std::string dir(std::string_view relative) {
    std::filesystem::create_directories(path(relative));
    return path(relative);
  }

  // A file of `size` bytes of real data, with any missing parent directories.
  std::string file(std::string_view relative, std::uint64_t size) {
    const std::string full = path(relative);
    std::filesystem::create_directories(std::filesystem::path(full).parent_path());
    std::ofstream out(full, std::ios::binary | std::ios::trunc);
    const std::string chunk(64 * 1024, 'v');
    for (std::uint64_t left = size; left > 0;) {
      const std::uint64_t n = std::min<std::uint64_t>(left, chunk.size());
      out.write(chunk.data(), static_cast<std::streamsize>(n));
      left -= n;
    }
    if (!out) throw std::runtime_error("cannot write " + full);
    return full;
  }

  // A file of logical `size` bytes that holds data only in its first `written` bytes.
  std::string sparse(std::string_view relative, std::uint64_t size, std::uint64_t written = 4096) {
    const std::string full = file(relative, written);
#ifdef _WIN32
    // Windows makes a file sparse only when asked to.
    HANDLE handle = ::CreateFileW(std::filesystem::path(full).c_str(), GENERIC_READ | GENERIC_WRITE,
                                  0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
      DWORD returned = 0;
      ::DeviceIoControl(handle, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr);
      ::CloseHandle(handle);
    }
#endif
    std::filesystem::resize_file(full, size);
    return full;
  }

  std::string hard_link(std::string_view target, std::string_view relative) {
    std::filesystem::create_directories(std::filesystem::path(path(relative)).parent_path());
    std::filesystem::create_hard_link(path(target), path(relative));
    return path(relative);
  }

  // A symbolic link whose text is `target` exactly (relative, absolute or dangling).
  std::string symlink(const std::string& target, std::string_view relative) {
    std::filesystem::create_directories(std::filesystem::path(path(relative)).parent_path());
#ifdef _WIN32
    // A link to a directory must say so on Windows; the C++ library makes none there.
    const std::filesystem::path text(target);
    const std::filesystem::path resolved =
        text.is_absolute() ? text : std::filesystem::path(path(relative)).parent_path() / text;
    DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
    if (std::filesystem::is_directory(resolved)) flags |= SYMBOLIC_LINK_FLAG_DIRECTORY;
    if (!::CreateSymbolicLinkW(std::filesystem::path(path(relative)).c_str(), text.c_str(),
                               flags)) {
      throw std::runtime_error("cannot make the link " + path(relative));
    }
#else
    std::filesystem::create_symlink(target, path(relative));
#endif
    return path(relative);
  }

  // A named pipe: neither directory nor link, so it counts as a file.
  std::string fifo(std::string_view relative) {
    const std::string full = path(relative);
#ifdef _WIN32
    throw std::runtime_error("no FIFOs on Windows: " + full);
#else
    if (::mkfifo(full.c_str(), 0600) != 0) throw std::runtime_error("cannot mkfifo " + full);
    return full;
#endif
  }

  // A chain of `levels` nested directories named d1, d2, ... below `relative`; returns the
  // relative path of the deepest one.
  std::string chain(std::string_view relative, unsigned levels) {
    std::string at(relative);
    for (unsigned level = 1; level <= levels; ++level) {
      at += (at.empty() ? "" : "/") + ("d" + std::to_string(level));
    }
    dir(at);
    return at;
  }

  // A chain of `levels` nested directories below `relative`, each made relative to the one
  // above, so that its whole path may be longer than PATH_MAX. Level i is named "d<i>",
  // padded with '_' to at least `name_length` bytes, and holds a file "f" of i bytes; the
  // deepest also gets a hard link "link" to the file `link_to` when one is given. Returns
  // the absolute path of the deepest directory.
  std::string deep_chain(std::string_view relative, unsigned levels, std::size_t name_length = 0,
                         const std::string& link_to = "") {
    std::string at = dir(relative);
#ifdef _WIN32
    for (unsigned level = 1; level <= levels; ++level) {
      std::string name = "d" + std::to_string(level);
      if (name.size() < name_length) name.append(name_length - name.size(), '_');
      at += kTreeSeparator + name;
      std::filesystem::create_directory(detail::long_path(at));
      std::ofstream(detail::long_path(at + "\\f"), std::ios::binary) << std::string(level, 'v');
    }
    if (!link_to.empty()) {
      std::filesystem::create_hard_link(detail::long_path(link_to),
                                        detail::long_path(at + "\\link"));
    }
    return at;
#else
    int here = ::open(at.c_str(), detail::kDirectoryFlags);
    for (unsigned level = 1; level <= levels && here >= 0; ++level) {
      std::string name = "d" + std::to_string(level);
      if (name.size() < name_length) name.append(name_length - name.size(), '_');
      const int sub = ::mkdirat(here, name.c_str(), 0700) == 0
                          ? ::openat(here, name.c_str(), detail::kDirectoryFlags)
                          : -1;
      ::close(here);
      here = sub;
      const int file =
          here < 0 ? -1 : ::openat(here, "f", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      const std::string data(level, 'v');
      const bool written =
          file >= 0 && ::write(file, data.data(), data.size()) == static_cast<ssize_t>(data.size());
      if (file >= 0) ::close(file);
      if (!written && here >= 0) {
        ::close(here);
        here = -1;
      }
      at += "/" + name;
    }
    const bool linked =
        here >= 0 && (link_to.empty() || ::linkat(AT_FDCWD, link_to.c_str(), here, "link", 0) == 0);
    if (here >= 0) ::close(here);
    if (!linked) throw std::runtime_error("cannot build a chain of " + std::to_string(levels));
    return at;
#endif
  }

  // Changes a directory's permission bits; the tree restores them before removal.
  void chmod(std::string_view relative, unsigned mode) {
    const std::string full = path(relative);
#ifdef _WIN32
    (void)mode;
    throw std::runtime_error("no permission bits on Windows: " + full);
#else
    if (::chmod(full.c_str(), mode) != 0) throw std::runtime_error("cannot chmod " + full);
    locked_.push_back(full);
#endif
  }

 private:
  std::string root_;
  std::vector<std::string> locked_;
};

// What `du -sxb ROOT` and `du -sxB1 ROOT` count, measured the way the walker measures:
// every directory's own size and blocks (the root's too, and an unreadable one's), every
// file and symbolic link (never a link's target), logical size st_size, allocated
// st_blocks × 512, an inode with several links once. Directories more than `max_level`
// levels below the root (the root is level 0) count nothing, not even themselves; neither
// do directories on another device. Entries whose metadata cannot be read add nothing.
// Goes down by name and up by "..", one descriptor at a time, so any depth and any path
// length can be measured.
// On Windows the measure follows Windows' rules instead: a directory's own size is 0, a
// reparse point (link, junction) counts nothing and is not entered, and a file's allocated
// size is its size rounded up to the volume's clusters, except that a file of 1 MiB or
// more counts the allocation the volume reports, and its hard links once.
struct TreeTotals {
  std::uint64_t size = 0;
  std::uint64_t al = 0;
  std::uint64_t files = 0;  // neither directory nor link; every link of an inode included
  std::uint64_t directories = 0;
};

#ifdef _WIN32
namespace detail {

inline std::uint64_t cluster_of(const std::string& path) {
  wchar_t volume[MAX_PATH + 1] = {};
  if (!::GetVolumePathNameW(std::filesystem::path(path).c_str(), volume, MAX_PATH)) return 0;
  DWORD per_cluster = 0, per_sector = 0, free_clusters = 0, clusters = 0;
  if (!::GetDiskFreeSpaceW(volume, &per_cluster, &per_sector, &free_clusters, &clusters)) return 0;
  return static_cast<std::uint64_t>(per_cluster) * per_sector;
}

struct WindowsMeasure {
  DWORD attributes = 0;
  std::uint64_t size = 0;
  std::uint64_t allocated = 0;  // as the volume reports it
  DWORD links = 0;
  std::pair<std::uint64_t, std::uint64_t> identity;  // volume serial, file index
};

// What the system says of one entry, without following a link; none when it cannot be read.
inline std::optional<WindowsMeasure> windows_measure(const std::filesystem::path& path) {
  HANDLE handle = ::CreateFileW(
      path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  FILE_STANDARD_INFO standard{};
  const bool read =
      ::GetFileInformationByHandle(handle, &info) &&
      ::GetFileInformationByHandleEx(handle, FileStandardInfo, &standard, sizeof standard);
  ::CloseHandle(handle);
  if (!read) return std::nullopt;
  WindowsMeasure measure;
  measure.attributes = info.dwFileAttributes;
  measure.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  measure.allocated = static_cast<std::uint64_t>(standard.AllocationSize.QuadPart);
  measure.links = info.nNumberOfLinks;
  measure.identity = {info.dwVolumeSerialNumber,
                      (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
  return measure;
}

// A file's allocated size by the rules above.
inline std::uint64_t windows_allocation(const WindowsMeasure& file, std::uint64_t cluster) {
  if (file.size >= (1u << 20) && file.allocated > 0) return file.allocated;
  if ((file.attributes & (FILE_ATTRIBUTE_SPARSE_FILE | FILE_ATTRIBUTE_COMPRESSED)) != 0 ||
      cluster == 0) {
    return file.size;
  }
  return (file.size + cluster - 1) / cluster * cluster;
}

}  // namespace detail

inline TreeTotals measure_tree(const std::string& root, unsigned max_level = UINT_MAX) {
  TreeTotals totals;
  const auto top = detail::windows_measure(detail::long_path(root));
  if (!top || (top->attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return totals;
  totals.directories = 1;
  const std::uint64_t cluster = detail::cluster_of(root);
  std::set<std::pair<std::uint64_t, std::uint64_t>> seen;
  std::vector<std::pair<std::filesystem::path, unsigned>> todo{{detail::long_path(root), 0}};
  while (!todo.empty()) {
    const auto [directory, level] = todo.back();
    todo.pop_back();
    std::error_code error;
    for (std::filesystem::directory_iterator it(directory, error), end; !error && it != end;
         it.increment(error)) {
      const auto entry = detail::windows_measure(it->path());
      if (!entry) continue;
      if ((entry->attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) continue;
      if ((entry->attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        if (entry->identity.first == top->identity.first && level < max_level) {
          ++totals.directories;
          todo.emplace_back(it->path(), level + 1);
        }
        continue;
      }
      ++totals.files;
      if (entry->size >= (1u << 20) && entry->links > 1 && !seen.insert(entry->identity).second) {
        continue;
      }
      totals.size += entry->size;
      totals.al += detail::windows_allocation(*entry, cluster);
    }
  }
  return totals;
}

// Logical and allocated size of one path, not following links.
inline std::pair<std::uint64_t, std::uint64_t> file_measure(const std::string& path) {
  const auto entry = detail::windows_measure(detail::long_path(path));
  if (!entry || (entry->attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))) {
    return {0, 0};
  }
  return {entry->size, detail::windows_allocation(*entry, detail::cluster_of(path))};
}
#else

inline TreeTotals measure_tree(const std::string& root, unsigned max_level = UINT_MAX) {
  TreeTotals totals;
  const auto add = [&totals](const struct stat& st) {
    totals.size += static_cast<std::uint64_t>(st.st_size);
    totals.al += static_cast<std::uint64_t>(st.st_blocks) * 512;
  };
  struct stat root_st;
  if (::stat(root.c_str(), &root_st) != 0 || !S_ISDIR(root_st.st_mode)) return totals;
  add(root_st);
  totals.directories = 1;
  int here = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (here < 0) return totals;  // unreadable: itself, nothing inside
  std::set<std::pair<std::uint64_t, std::uint64_t>> seen;
  // Adds up the entries of the open directory and returns its subdirectories to visit.
  const auto list = [&](int fd, std::size_t level) {
    std::vector<std::string> subdirectories;
    for (const std::string& name : detail::names_in(fd)) {
      struct stat st;
      if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (S_ISDIR(st.st_mode)) {
        if (st.st_dev == root_st.st_dev && level < max_level) {
          add(st);
          subdirectories.push_back(name);
        }
        continue;
      }
      if (!S_ISLNK(st.st_mode)) ++totals.files;
      if (st.st_nlink > 1 && !seen.insert({st.st_dev, st.st_ino}).second) continue;
      add(st);
    }
    return subdirectories;
  };
  std::vector<std::vector<std::string>> todo;  // per level from the root: still to visit
  todo.push_back(list(here, 0));
  while (!todo.empty()) {
    if (todo.back().empty()) {
      todo.pop_back();
      if (todo.empty()) break;
      const int up = ::openat(here, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      ::close(here);
      here = up;
      if (here < 0) break;
      continue;
    }
    const std::string name = std::move(todo.back().back());
    todo.back().pop_back();
    ++totals.directories;
    const int sub = ::openat(here, name.c_str(), detail::kDirectoryFlags);
    if (sub < 0) continue;  // unreadable: counted, nothing inside
    std::vector<std::string> below = list(sub, todo.size());
    if (below.empty()) {
      ::close(sub);  // nothing to go down to, so no need to come back up through it
      continue;
    }
    ::close(here);
    here = sub;
    todo.push_back(std::move(below));
  }
  if (here >= 0) ::close(here);
  return totals;
}

// Logical and allocated size of one path, not following links.
inline std::pair<std::uint64_t, std::uint64_t> file_measure(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return {0, 0};
  return {static_cast<std::uint64_t>(st.st_size), static_cast<std::uint64_t>(st.st_blocks) * 512};
}

#endif

}  // namespace vastmere::testing
