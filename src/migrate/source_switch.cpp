/*
 * Walks the source tree depth first. It deletes each file only while the verification lists it by
 * relative path and the file still matches what was verified, and it deletes each directory after
 * its contents. Anything kept or failing is appended to `failures`, and the walk goes on.
 * `remove_verified_contents` starts the walk at the source with an empty relative path and counts
 * the files removed.
 */
#include "migrate/source_switch.h"

#include "migrate/directory_entries.h"
#include "migrate/migrate_paths.h"
#include "platform/file_copy.h"
#include "platform/file_system.h"
#include "platform/path_style.h"

namespace vastmere::migrate {
namespace {

using platform::EntryKind;

std::string child(std::string_view dir, std::string_view name) {
  return child_path(dir, name, platform::native_path_style());
}

// Whether the file at `path` is still what was verified. Removing another name of a file
// with several names changes its change time and nothing else, so a changed change time
// alone is settled by reading the content again.
bool still_verified(const std::string& path, const VerifiedFile& verified,
                    const std::atomic<bool>& stop) {
  // Size, modification time and identity must all equal the verified stamp. A mismatch, or a stamp
  // that cannot be read, counts as changed without reading any content.
  auto now = platform::file_stamp(path);
  if (!now || now->size != verified.stamp.size || now->mtime_ns != verified.stamp.mtime_ns ||
      !(now->identity == verified.stamp.identity)) {
    return false;
  }
  // An unchanged change time means nothing touched the file since verification, so no read is
  // needed.
  if (now->ctime_ns == verified.stamp.ctime_ns) return true;
  // Only a changed change time gets here. For example, unlinking another name of the file moves
  // it, so the content is hashed again and must match the verified hash, size and modification
  // time. A failed read counts as changed.
  auto read = platform::hash_file(path, stop);
  return read && read->hash == verified.hash && read->stamp.size == verified.stamp.size &&
         read->stamp.mtime_ns == verified.stamp.mtime_ns;
}

void remove_below(const std::string& dir, const std::string& relative,
                  const Verification& verification, const std::atomic<bool>& stop,
                  std::vector<std::string>& failures, std::uint64_t& removed) {
  auto entries = directory_entries(dir);
  if (!entries) {
    failures.push_back(dir + "（" + entries.error() + "）");
    return;
  }
  for (const DirectoryEntry& listed : *entries) {
    if (stop.load()) return;
    const std::string& name = listed.name;
    const platform::EntryInfo& entry = listed.info;
    const std::string path = child(dir, name);
    // Built apart from `path` so that it matches the relative keys under which `verify_tree`
    // stored each file.
    const std::string rel = relative.empty() ? std::string(name) : child(relative, name);
    if (entry.kind == EntryKind::kDirectory) {
      remove_below(path, rel, verification, stop, failures, removed);
      // A stop inside the recursion must not go on to remove a directory that was only partly
      // emptied.
      if (stop.load()) return;
      // Fails while the directory still holds a kept entry; that failure is recorded, so such
      // directories are reported too.
      if (auto gone = platform::remove_entry(path, true); !gone) {
        failures.push_back(path + "（" + gone.error() + "）");
      }
      continue;
    }
    const auto verified = verification.verified.find(rel);
    // A file missing from the verification appeared after it was taken, and is left in place.
    if (verified == verification.verified.end()) {
      failures.push_back(path + "（校验后新增，未删除）");
      continue;
    }
    if (!still_verified(path, verified->second, stop)) {
      failures.push_back(path + "（校验后被修改，未删除）");
      continue;
    }
    if (auto gone = platform::remove_entry(path, false); !gone) {
      failures.push_back(path + "（" + gone.error() + "）");
    } else {
      ++removed;
    }
  }
}

}  // namespace

std::uint64_t remove_verified_contents(const std::string& source, const Verification& verification,
                                       const std::atomic<bool>& stop,
                                       std::vector<std::string>& failures) {
  std::uint64_t removed = 0;
  // The empty relative path makes top-level names their own relative paths; the source directory
  // itself is never passed to `remove_entry`.
  remove_below(source, "", verification, stop, failures, removed);
  return removed;
}

}  // namespace vastmere::migrate
