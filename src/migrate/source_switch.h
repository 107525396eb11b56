// The switch of a migration: removing from the source what the verification proved to be
// in the copy, and nothing else.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "migrate/tree_copy.h"

namespace vastmere::migrate {

// Removes everything inside `source`, not `source` itself: each file only while it is still
// what was verified, each directory once empty. What stays is appended to `failures` as
// "{path}（{reason}）", a directory that still holds something included. Returns how many
// files were removed.
std::uint64_t remove_verified_contents(const std::string& source, const Verification& verification,
                                       const std::atomic<bool>& stop,
                                       std::vector<std::string>& failures);

}  // namespace vastmere::migrate
