// One walk over a directory tree that counts what a migration would move and notes what it
// cannot: entries it may not read and links (or mounted volumes) below the start, which
// are never entered. Used by the pre-check, the engine and the undo.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace vastmere::migrate {

struct TreeStats {
  std::uint64_t bytes = 0;  // logical lengths of the files
  std::uint64_t files = 0;  // files counted: every name, special files included
  // Directories that could not be listed, the start itself included.
  std::uint64_t unreadable = 0;
  // A symbolic link or a mount point lies somewhere below the start.
  bool has_link = false;
};

// Walks `directory` (a link in its place is followed; nothing below it is). Stops early,
// with what it has counted so far, once `stop` is set.
TreeStats tree_stats(const std::string& directory, const std::atomic<bool>& stop);

}  // namespace vastmere::migrate
