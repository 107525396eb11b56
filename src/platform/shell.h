// The desktop around the program: the trash, the file manager and plain file writes for
// the page. No call here ever passes a path through a command line; a path holding a NUL
// character is refused outright, since the system would read only the part before it.
#pragma once

#include <string>
#include <string_view>

#include "platform/expected.h"

namespace vastmere::platform {

// True for the root of a volume: "/" and every mount point on Linux. The path is taken
// as the system would resolve it, so "/home/" and "/home/u/.." name the mount "/home".
bool is_volume_root(const std::string& path);

// True when the path names something; with `follow_links` a link must lead somewhere.
bool path_exists(const std::string& path, bool follow_links);

// Moves a file or directory to the trash of its volume. Where the volume has no usable
// trash the call fails and the item stays where it is: nothing is ever deleted for good.
Expected<bool> move_to_trash(const std::string& path);

// Shows a folder in the file manager, or with `select` the item selected in its folder.
// When no file manager answers, the folder is opened with the default handler instead.
// The error is the system's text for the failed fallback.
Expected<bool> show_in_file_manager(const std::string& path, bool select);

// Writes `contents` to a file, creating it or replacing its contents in place (its mode,
// owner and links stay). The error is the system's text.
Expected<bool> write_whole_file(const std::string& path, std::string_view contents);

}  // namespace vastmere::platform
