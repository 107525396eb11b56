// The desktop around the program: the trash, the file manager, the browser and plain file
// writes for the page. No call here ever passes a path through a shell; a path holding a
// NUL character is refused outright, since the system would read only the part before it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/expected.h"

namespace vastmere::platform {

// What must never go to the trash, whatever the user may change: the system's own trees
// (on Linux "/", /usr, /etc and their peers, though not what lies below them), the user's
// home directory and the program's data directory with every directory above either, and
// every mount point.
struct TrashRefusal {
  enum class Reason {
    kSystemDirectory,
    kHomeDirectory,
    kAboveHome,
    kDataDirectory,
    kAboveDataDirectory,
    kMountPoint,
  };
  Reason reason = Reason::kSystemDirectory;
  // The item as a move would take it: "." and ".." and extra slashes resolved as the trash
  // resolves them, the directories above it followed. A link is itself the item.
  std::string item;
};

// The refusals of one call, with what they are measured against found once: the home and
// the data directory by their names and by their identities (a bind mount or a linked
// parent names the same directory otherwise), and the mount table. Finding these again
// for every path made a list of 100 000 paths take over 20 seconds.
class TrashGuard {
 public:
  // `data_directory` may be empty when there is none.
  explicit TrashGuard(const std::string& data_directory);
  ~TrashGuard();
  TrashGuard(const TrashGuard&) = delete;
  TrashGuard& operator=(const TrashGuard&) = delete;

  // Why `path` may not go to the trash, or nothing when it may.
  std::optional<TrashRefusal> refusal(const std::string& path) const;

 private:
  struct Places;
  std::unique_ptr<const Places> places_;
};

// True when the path names something; with `follow_links` a link must lead somewhere.
bool path_exists(const std::string& path, bool follow_links);

// Moves a file or directory to the trash of its volume. Where the volume has no usable
// trash the call fails and the item stays where it is: nothing is ever deleted for good.
Expected<bool> move_to_trash(const std::string& path);

// Why a folder could not be shown, told apart for the user; `detail` holds the system's
// own texts (the file manager's and the fallback's), for the log.
struct FileManagerFailure {
  enum class Reason { kNoApplication, kLaunchFailed, kMissing };
  Reason reason = Reason::kLaunchFailed;
  std::string detail;
};

// Shows a folder in the file manager, or with `select` the item selected in its folder.
// When no file manager answers, the folder is opened with the default handler instead.
Expected<bool, FileManagerFailure> show_in_file_manager(const std::string& path, bool select);

// Opens an http or https address in the user's browser (on Windows Edge in app mode when
// it is installed, else the default browser). Any other text is refused: the system's
// handler would open a file or run a program for it. The error is the system's text.
Expected<bool> open_in_browser(const std::string& address);

// Opens a local page (a launch file that leads the browser on to a web address) in the
// user's web browser: the handler of web addresses, never whatever opens .html files, given
// the file's file:// address (on Windows Edge in app mode when it is installed). Anything
// but an existing regular file (a link to one too) is refused. The error is the
// system's text.
Expected<bool> open_launch_file_in_browser(const std::string& path);

// Why a file was not written; `detail` is the system's text.
struct FileWriteFailure {
  enum class Reason {
    kLink,            // a link (or on Windows any reparse point) in the file's place
    kNotRegularFile,  // a directory, pipe, device or a file of the kernel's (/proc, /sys)
    kSystem,
  };
  Reason reason = Reason::kSystem;
  std::string detail;
};

// Writes `contents` to a file, creating it (with the default mode, 0666 less the umask) or
// replacing its contents in place (its mode, owner and other names stay). Only a regular
// file of its own name is written, never one a link leads to; an existing file is emptied
// only once that is established.
Expected<bool, FileWriteFailure> write_whole_file(const std::string& path,
                                                  std::string_view contents);

}  // namespace vastmere::platform
