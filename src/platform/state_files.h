// The program's state files in its data directory: whole-file reads and crash-safe
// replacement. A state file is never reached through a symbolic link, so a link put in
// its place can neither feed the program another file nor have another file written.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/expected.h"

namespace vastmere::platform {

// Reads a whole file: nothing when it does not exist; a failure when it cannot be read, is
// not a regular file (a symbolic link included, which is not followed) or is larger than
// max_bytes.
Expected<std::optional<std::string>> read_file(const std::string& path, std::uint64_t max_bytes);

// Replaces a file's content so that a crash never leaves it half written: the text goes
// to a new temporary file beside it, which is flushed and renamed over the old one. A
// symbolic link in the file's place is replaced by the file; its target is not touched.
// A state file is its owner's alone (0600), whatever the old file allowed: the data
// directory holds secrets and what the program knows of the user's disks. kKeepMode is
// for a file elsewhere, whose mode its user chose.
enum class FileAccess { kKeepMode, kOwnerOnly };
Expected<bool> write_file_atomic(const std::string& path, std::string_view contents,
                                 FileAccess access = FileAccess::kOwnerOnly);

// Removes the temporary files that write_file_atomic left in `directory` for any of the
// `names` when a run ended in the middle of a write. Nothing else is removed, and neither
// is a temporary file that a running write still holds. Returns how many went.
std::size_t remove_abandoned_temporaries(const std::string& directory,
                                         std::span<const std::string_view> names);

}  // namespace vastmere::platform
