// One walk over a directory tree that counts what a migration would move and notes what it
// cannot: entries it may not read and links (or mounted volumes) below the start, which
// are never entered. Used by the pre-check, the engine and the undo.
#pragma once

#include <atomic>
#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace vastmere::migrate {

struct TreeStats {
  std::uint64_t bytes = 0;  // logical lengths of the files
  std::uint64_t files = 0;  // files counted: every name, special files included
  // Directories that could not be listed, the start itself included.
  std::uint64_t unreadable = 0;
  // A symbolic link or a mount point lies somewhere below the start.
  bool has_link = false;
  // Fifos, sockets and device nodes, which no copy can take: how many, and the first few.
  std::uint64_t special_count = 0;
  std::vector<std::string> special;
};

// Device and inode of a directory, by which a place is known whatever its path.
using DirectoryIdentities = std::set<std::pair<std::uint64_t, std::uint64_t>>;

// Walks `directory` (a link in its place is followed; nothing below it is). Stops early,
// with what it has counted so far, once `stop` is set. With `directories`, collects the
// identity of every directory below the start.
TreeStats tree_stats(const std::string& directory, const std::atomic<bool>& stop,
                     DirectoryIdentities* directories = nullptr);

}  // namespace vastmere::migrate
