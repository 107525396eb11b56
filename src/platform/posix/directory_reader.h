// Reading the entries of an open directory on Linux: getdents64 on the descriptor, and one
// fstatat per entry relative to it.
// Shared by listings and subtree walks; one reader belongs to one thread.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/file_system.h"

namespace vastmere::platform {

// Last write in ms since 1970; 0 before 1970 (unknown to the baseline).
std::uint64_t to_ms(const struct timespec& time);

// What an entry's metadata says, with `volume` the device of the directory that lists it.
void fill_info(const struct stat& st, std::uint64_t volume, EntryInfo& info);

class DirectoryReader {
 public:
  // Reads `fd` from its current position; the caller keeps the descriptor and closes it.
  DirectoryReader(int fd, std::uint64_t volume);
  DirectoryReader(const DirectoryReader&) = delete;
  DirectoryReader& operator=(const DirectoryReader&) = delete;
  ~DirectoryReader();

  // The next entry ("." and ".." excluded); false at the end, or where the listing fails.
  // An entry whose metadata cannot be read is skipped.
  bool next(std::string_view& name, EntryInfo& info);

 private:
  const int fd_;
  const std::uint64_t volume_;
  bool ended_ = false;
  std::size_t offset_ = 0;
  std::size_t filled_ = 0;
  std::unique_ptr<char[]> buffer_;  // new[] blocks are aligned for the kernel's records
};

}  // namespace vastmere::platform
