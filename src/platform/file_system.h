// Reading directories and file metadata without following links. One DirectoryListing
// belongs to one thread. State files: platform/state_files.h.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/expected.h"

namespace vastmere::platform {

enum class EntryKind {
  kFile,       // a regular file, or anything else that is neither directory nor link
  kDirectory,  // a plain directory on the same volume as the one being listed
  kLink,       // a symbolic link (never followed)
  kMountPoint  // a directory on another volume (not entered)
};

struct FileIdentity {
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

struct EntryInfo {
  EntryKind kind = EntryKind::kFile;
  // What the entry itself takes, as du counts it: a directory's own listing, a link's
  // own text (never its target's); 0 for a mount point, which belongs to another volume.
  std::uint64_t size = 0;       // logical bytes
  std::uint64_t allocated = 0;  // bytes allocated on disk
  bool cloud = false;           // content not stored locally (never on Linux)
  // Set when a file or link has more than one name: the same data must be counted once.
  bool multi_link = false;
  // A fifo, socket or device node; a kFile to everything that only counts sizes.
  bool special = false;
  // Device and inode; directories have one too, by which a walk knows one again.
  FileIdentity identity;
  // Last write, ms since 1970; 0 when unknown or earlier. A walk takes a subdirectory's
  // time from its parent's listing instead of reading it again.
  std::uint64_t mtime_ms = 0;
};

struct DirectoryInfo {
  std::uint64_t mtime_ms = 0;  // last write, ms since 1970; 0 when unknown or earlier
  std::uint64_t volume = 0;
  std::uint64_t size = 0;  // the directory's own, as in EntryInfo
  std::uint64_t allocated = 0;
};

// The metadata of a path itself; a link is reported as a link, not followed.
Expected<EntryInfo> entry_info(const std::string& path);

// Metadata of a directory about to be listed (a path of any length). `follow_link` is for
// walk roots only: a root may be a link to a directory, anything below is never followed.
Expected<DirectoryInfo> directory_info(const std::string& path, bool follow_link);

class DirectoryListing {
 public:
  virtual ~DirectoryListing() = default;
  // The next entry ("." and ".." excluded); false at the end. An entry whose metadata
  // cannot be read is skipped.
  virtual bool next(std::string_view& name, EntryInfo& info) = 0;
};

// Opens a directory for listing, whatever the length of its path; `volume` is its own
// volume, so that entries on another volume are reported as mount points.
Expected<std::unique_ptr<DirectoryListing>> list_directory(const std::string& path,
                                                           bool follow_link, std::uint64_t volume);

// Why a directory could not be opened, told apart so that callers can say it in the
// user's words; `text` is the system's own.
struct OpenFailure {
  enum class Reason { kMissing, kNotDirectory, kDenied, kOther };
  Reason reason = Reason::kOther;
  std::string text;
};

struct OpenedDirectory {
  DirectoryInfo info;
  std::unique_ptr<DirectoryListing> listing;
};

// Opens the directory `path` itself for a listing of its direct entries; a link in its
// place is not a directory. Fails as kDenied when the entries could be named but not read.
Expected<OpenedDirectory, OpenFailure> open_directory(const std::string& path);

// Where the entry that a rename of the absolute `path` would move really lies: its text
// made canonical and the directories above its last name resolved, the last name itself
// not followed. A path that is not absolute comes back unchanged.
std::string moved_item_path(const std::string& path);

// The absolute path with every link in it followed; empty when it cannot be resolved.
std::string resolved_path(const std::string& path);

}  // namespace vastmere::platform
