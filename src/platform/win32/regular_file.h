// Opening a regular file for reading without following a link, as the state files and the
// logs need it: a link, a directory or a device under the name is refused, not followed.
#pragma once

#include <cstdint>
#include <string>

#include "platform/win32/handle.h"

namespace vastmere::platform {

struct RegularFile {
  Handle handle;           // valid when opened
  std::uint64_t size = 0;  // when opened
  bool missing = false;    // nothing of that name
  std::string problem;     // why it was not opened, when not missing
};

// Shared for reading, writing and deletion, so that neither writers nor a rename of a log
// in rotation are held up by a reader.
RegularFile open_regular_file(const std::string& path);

// Reads up to `size` bytes from the current position, fewer only at the end of the file;
// the count, or -1 with the error in GetLastError.
long long read_up_to(HANDLE file, char* data, std::size_t size);

}  // namespace vastmere::platform
