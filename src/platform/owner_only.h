// Keeping the program's data directory to its user: it holds the AI channel's secret and
// what the program knows of the user's disks.
#pragma once

#include <string>

#include "platform/expected.h"

namespace vastmere::platform {

// An entry that belongs to someone other than the user running the program.
struct ForeignEntry {
  std::string path;
  std::string owner;  // as the system numbers users, "UID 65534"
};

// Makes `root` and everything below it readable and writable by its owner alone:
// directories 0700, all else 0600. A link is neither followed nor changed (`root` itself
// is followed). Fails at the first entry, `root` included, that belongs to another user;
// what came before it is already changed. A missing root, or an entry that cannot be
// changed, passes. On Windows this changes nothing and refuses nothing: the data
// directory lies in the user's own profile, whose access list its entries inherit.
Expected<bool, ForeignEntry> make_owner_only(const std::string& root);

}  // namespace vastmere::platform
