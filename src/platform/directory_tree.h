// Walking everything below one directory without recursion and with a bounded number of
// open descriptors, so that neither the depth of a tree nor the length of its paths limits
// what can be measured. Each directory is opened relative to its parent, never by its full
// path. One walk belongs to one thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/file_system.h"

namespace vastmere::platform {

// What a subtree walk reports. Every directory taken up gives enter, then its entries, then
// the same for each subdirectory the visitor chose (one after another, in the order
// chosen), then leave: entries belong to the directory entered last and not yet left.
class SubtreeVisitor {
 public:
  virtual ~SubtreeVisitor() = default;
  // Asked before every entry and every directory; true ends the walk at once, without the
  // leave calls still due.
  virtual bool stopped() = 0;
  // A directory is taken up; `name` is its last path component. `listed` is what its
  // parent's listing said of it; null for the start directory, which the caller knows.
  virtual void enter(std::string_view name, const EntryInfo* listed) = 0;
  // One entry of the current directory. For a kDirectory entry, true walks into it once
  // the current listing is read; for other kinds the answer is ignored.
  virtual bool entry(std::string_view name, const EntryInfo& info) = 0;
  // The current directory is done with everything below it; `denied` when it could not be
  // opened (then it had no entries).
  virtual void leave(bool denied) = 0;
};

// Walks the directory `path` (not followed when it is a link) and the subdirectories the
// visitor chooses, depth first. `volume` is the device of `path`: a directory on another
// one is reported as a mount point.
void walk_subtree(const std::string& path, std::uint64_t volume, SubtreeVisitor& visitor);

}  // namespace vastmere::platform
