// Copying a tree to another volume so that nothing is ever half there: each file is written
// under a temporary name beside its target and renamed into place only when whole, flushed
// and given the source's metadata. Hashes of the content let a copy be verified afterwards.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/expected.h"
#include "platform/file_system.h"

namespace vastmere::platform {

// A 128-bit hash of a file's logical content (holes read as zeros).
struct ContentHash {
  std::uint64_t low = 0;
  std::uint64_t high = 0;
  friend bool operator==(const ContentHash&, const ContentHash&) = default;
};

// What a file was when it was read; a write in place changes the change time even when the
// size and the modification time are put back. The identity tells a file from another one
// renamed into its place.
struct FileStamp {
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0;
  std::int64_t ctime_ns = 0;
  FileIdentity identity;
  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

struct CopiedFile {
  ContentHash hash;  // of the data as read from the source
  FileStamp source;  // the source as it was while it was read
};

// Why a copy failed: stopped on request, the source written to while it was read, or the
// system's text.
struct CopyFailure {
  bool stopped = false;
  bool changed = false;
  std::string text;
};

// Copies the regular file `source` to `partial`, a name of the caller's own on the target's
// volume (never beside a user's file): the data (holes kept), the source's mode, owner
// (when the process may set it), extended attributes (best effort) and times. The copy
// stays under that name until place_copied_file: flushing files one by one costs more than
// copying them, so callers flush a group of copies at once (sync_file_system) and then
// place them, and a file at its final name is always whole on the disk. Refuses anything
// but a regular file without waiting on it (a fifo, a device), and fails when the source
// changed while it was read. A failure or a stop leaves no partial file behind. `stop` is
// read between blocks.
Expected<CopiedFile, CopyFailure> copy_file_data(const std::string& source,
                                                 const std::string& partial,
                                                 const std::atomic<bool>& stop);

// Renames a copy made by copy_file_data into place. A file already at `target` is replaced
// only when `replace` (the caller made it); otherwise the call fails and leaves it.
Expected<bool> place_copied_file(const std::string& partial, const std::string& target,
                                 bool replace);

// The hash of a file's content, read from the start, with its stamp before the read.
struct HashedFile {
  ContentHash hash;
  FileStamp stamp;
};
Expected<HashedFile, CopyFailure> hash_file(const std::string& path, const std::atomic<bool>& stop);

// The stamp of a file now (not following a link).
Expected<FileStamp> file_stamp(const std::string& path);

// Gives `existing` (a file copied earlier) the second name `target`, as the source's names
// are one file: through the temporary name `partial`, so that the target is never half
// made. A file already at `target` is replaced only when `replace`.
Expected<bool> link_copied_file(const std::string& existing, const std::string& partial,
                                const std::string& target, bool replace);

// Creates the directory `target` (and missing ancestors) if needed.
Expected<bool> make_directories(const std::string& target);

// Gives a copied directory its source's mode, owner (when allowed) and times; called once
// its contents are in place, since adding them changes its times.
Expected<bool> copy_directory_metadata(const std::string& source, const std::string& target);

// Makes `link` a symbolic link to the directory `target`; false when the call succeeded
// but `link` is no link afterwards.
Expected<bool> make_directory_link(const std::string& link, const std::string& target);

// Renames within one file system; fails with cross_device set when the system answers
// that the two lie on different file systems.
struct RenameFailure {
  bool cross_device = false;
  std::string text;
};
Expected<bool, RenameFailure> rename_path(const std::string& from, const std::string& to);

// Whether two paths name the same file or directory, links followed.
bool same_file(const std::string& a, const std::string& b);

// Removes a file or link (not following it), or an empty directory; the system's text on
// failure.
Expected<bool> remove_entry(const std::string& path, bool directory);

// Writes everything the file system holding `path` has in memory to its device.
Expected<bool> sync_file_system(const std::string& path);

}  // namespace vastmere::platform
