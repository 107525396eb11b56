// Copying a directory tree to another file system, resumably, and proving afterwards that
// the copy holds every file of the source with the same content: the two steps a move
// must pass before anything in the source may be removed.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/file_copy.h"

namespace vastmere::migrate {

// What the copy learned of one file, by its path relative to the tree's top.
struct CopiedFileRecord {
  platform::ContentHash hash;  // of the data as copied
  platform::FileStamp source;  // the source as it was read
  bool skipped = false;        // found complete from an earlier run: not hashed yet
};

struct CopyContext {
  // The run's own directory on the target's volume, where files are written until whole.
  std::string work_dir;
  // Whether files already in the target are the engine's own (a destination it made), so
  // that an older copy there may be replaced; otherwise the copy never writes over one.
  bool replace_existing = true;
  std::vector<std::string> errors;  // "{path}（{reason}）"
  std::uint64_t bytes_done = 0;
  std::uint64_t files_done = 0;
  std::chrono::steady_clock::time_point last_progress = std::chrono::steady_clock::now();
  // Called with the file just handled, at most every 250 ms.
  std::function<void(const std::string& current)> progress;
  std::map<std::string, CopiedFileRecord> files;
  // Source files with several names: their identity and the first name's copy, so that the
  // other names become names of that copy instead of copies of their own.
  std::map<std::pair<std::uint64_t, std::uint64_t>, std::string> first_copies;
};

enum class CopyOutcome { kStopped = 0, kFailed = 1, kComplete = 2 };

// Copies the tree below `source` into `target` (created with missing ancestors), each file
// through the context's work directory. A file whose copy is already at its final name
// with the source's length and modification time, and is another file than the source,
// is kept from an earlier run. Anything but regular files, directories and links fails the
// copy. Ends at the first failure, with it in the context's errors.
CopyOutcome copy_tree(const std::string& source, const std::string& target,
                      const std::atomic<bool>& stop, CopyContext& context);

// A source file as verified: what it was and what it held.
struct VerifiedFile {
  platform::FileStamp stamp;
  platform::ContentHash hash;
};

struct Verification {
  bool stopped = false;
  // Relative paths that differ: missing, of another length or content, changed since they
  // were copied, or present on one side only; each with its reason.
  std::vector<std::string> differences;
  // Each source file as verified, so that a file changed after the verification is not
  // removed.
  std::map<std::string, VerifiedFile> verified;
};

// Compares the trees file by file: every file below `source` must have a copy below
// `target` with its length and content (hashes of what was copied against the copy read
// back; files kept from an earlier run are read on both sides), and the copy must be
// another file than the source. Files below `target` that the source lacks are
// differences unless `target_may_hold_more` (the source was partly removed already).
Verification verify_tree(const std::string& source, const std::string& target,
                         const CopyContext& context, bool target_may_hold_more,
                         const std::atomic<bool>& stop);

}  // namespace vastmere::migrate
