// Log files: appending whole lines, rotating, and reading a log's end without loading all
// of it. A log is never reached through a symbolic link: a link put in a log's place is
// neither written through nor read through. The two appenders and write_to_stderr are
// async-signal-safe: the crash hook calls them from a fatal signal's handler.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/expected.h"

namespace vastmere::platform {

// Which file a log's name held, to tell later whether the name still holds it.
struct LogFileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  friend bool operator==(const LogFileIdentity&, const LogFileIdentity&) = default;
};

// Opens `path` for appending (creating it, for its owner alone, when missing), writes
// `bytes` and closes it.
// One write call carries the whole text, so lines appended by several threads or
// processes never interleave. A symbolic link in the file's place is removed (its target
// is not touched) and a new file made; anything else that is not a regular file is left
// alone and not written. False when nothing could be written. `written_to`, when given,
// receives the file's identity on success.
bool append_to_file(const char* path, std::string_view bytes,
                    LogFileIdentity* written_to = nullptr) noexcept;

// Appends like append_to_file, but only while `path` still names the file `identity`
// describes; it creates nothing. False otherwise.
bool append_to_same_file(const char* path, std::string_view bytes,
                         LogFileIdentity identity) noexcept;

// Writes `bytes` to the standard error stream, bypassing any buffering.
void write_to_stderr(std::string_view bytes) noexcept;

// The size of what `path` names, a link not followed (its own size); nothing when it does
// not exist or cannot be examined.
std::optional<std::uint64_t> file_size(const std::string& path);
// Renames a file, replacing `to` when it exists; false on failure. Links are moved or
// replaced as links, never followed.
bool rename_file(const std::string& from, const std::string& to);
// Deletes a file (a link itself, not its target); false on failure, including when it
// does not exist.
bool remove_file(const std::string& path);

// The last `max_bytes` of a regular file, or all of it when shorter; `whole` tells which.
// A symbolic link is a failure, not followed.
struct FileTail {
  std::string bytes;
  bool whole = false;
};
Expected<FileTail> read_file_tail(const std::string& path, std::uint64_t max_bytes);

}  // namespace vastmere::platform
