// Real directory trees for file-system tests: files of given sizes, sparse files, hard and
// symbolic links, directories without permissions, odd names, deep chains; and a plain
// recursive measure of a tree to check walkers against. Test code: it may use the system
// directly.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/system.h"

namespace vastmere::testing {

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
    for (const std::string& locked : locked_) {
      ::chmod(locked.c_str(), 0700);
    }
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  const std::string& root() const { return root_; }
  // Absolute path of a path relative to the root ("" is the root itself).
  std::string path(std::string_view relative) const {
    return relative.empty() ? root_ : root_ + "/" + std::string(relative);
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
    std::filesystem::create_symlink(target, path(relative));
    return path(relative);
  }

  // A named pipe: neither directory nor link, so it counts as a file.
  std::string fifo(std::string_view relative) {
    const std::string full = path(relative);
    if (::mkfifo(full.c_str(), 0600) != 0) throw std::runtime_error("cannot mkfifo " + full);
    return full;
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

  // Changes a directory's permission bits; the tree restores them before removal.
  void chmod(std::string_view relative, unsigned mode) {
    const std::string full = path(relative);
    if (::chmod(full.c_str(), mode) != 0) throw std::runtime_error("cannot chmod " + full);
    locked_.push_back(full);
  }

 private:
  std::string root_;
  std::vector<std::string> locked_;
};

// What `find ROOT -xdev ! -type d ! -type l` lists, measured the way the walker measures:
// logical size st_size, allocated st_blocks × 512, every inode with several links once;
// directories more than `max_level` levels below the root (the root is level 0) are not
// listed. Unreadable directories and entries whose metadata cannot be read add nothing.
struct TreeTotals {
  std::uint64_t size = 0;
  std::uint64_t al = 0;
  std::uint64_t files = 0;  // entries, every link of an inode included
  std::uint64_t directories = 0;
};

namespace detail {

inline void measure_tree(const std::string& dir, unsigned level, unsigned max_level, dev_t device,
                         std::set<std::pair<std::uint64_t, std::uint64_t>>& seen,
                         TreeTotals& totals) {
  DIR* stream = ::opendir(dir.c_str());
  if (stream == nullptr) return;
  std::vector<std::string> subdirectories;
  while (const dirent* entry = ::readdir(stream)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    const std::string full = dir + (dir.back() == '/' ? "" : "/") + name;
    struct stat st;
    if (::lstat(full.c_str(), &st) != 0) continue;
    if (S_ISLNK(st.st_mode)) continue;
    if (S_ISDIR(st.st_mode)) {
      if (st.st_dev == device && level < max_level) subdirectories.push_back(full);
      continue;
    }
    ++totals.files;
    if (st.st_nlink > 1 && !seen.insert({st.st_dev, st.st_ino}).second) continue;
    totals.size += static_cast<std::uint64_t>(st.st_size);
    totals.al += static_cast<std::uint64_t>(st.st_blocks) * 512;
  }
  ::closedir(stream);
  for (const std::string& sub : subdirectories) {
    ++totals.directories;
    measure_tree(sub, level + 1, max_level, device, seen, totals);
  }
}

}  // namespace detail

inline TreeTotals measure_tree(const std::string& root, unsigned max_level = 48) {
  TreeTotals totals;
  struct stat st;
  if (::stat(root.c_str(), &st) != 0) return totals;
  totals.directories = 1;
  std::set<std::pair<std::uint64_t, std::uint64_t>> seen;
  detail::measure_tree(root, 0, max_level, st.st_dev, seen, totals);
  return totals;
}

// Logical and allocated size of one path, not following links.
inline std::pair<std::uint64_t, std::uint64_t> file_measure(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return {0, 0};
  return {static_cast<std::uint64_t>(st.st_size), static_cast<std::uint64_t>(st.st_blocks) * 512};
}

}  // namespace vastmere::testing
