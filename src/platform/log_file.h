// Log files: appending whole lines, rotating, and reading a log's end or searching it
// without loading all of it. The two writers at the top are async-signal-safe: the crash
// hook calls them from a fatal signal's handler.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/expected.h"

namespace vastmere::platform {

// Opens `path` for appending (creating it when missing), writes `bytes` and closes it.
// One write call carries the whole text, so lines appended by several threads or
// processes never interleave. False when the file could not be opened or written.
bool append_to_file(const char* path, std::string_view bytes) noexcept;

// Writes `bytes` to the standard error stream, bypassing any buffering.
void write_to_stderr(std::string_view bytes) noexcept;

// The size of what `path` names, links followed; nothing when it does not exist or
// cannot be examined.
std::optional<std::uint64_t> file_size(const std::string& path);
// Renames a file, replacing `to` when it exists; false on failure.
bool rename_file(const std::string& from, const std::string& to);
// Deletes a file; false on failure, including when it does not exist.
bool remove_file(const std::string& path);

// The last `max_bytes` of a file, or all of it when shorter; `whole` tells which.
struct FileTail {
  std::string bytes;
  bool whole = false;
};
Expected<FileTail> read_file_tail(const std::string& path, std::uint64_t max_bytes);

// Whether a file contains `needle`, read in pieces; a failure when it cannot be read.
Expected<bool> file_contains(const std::string& path, std::string_view needle);

}  // namespace vastmere::platform
