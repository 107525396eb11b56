/*
 * Copies a tree by writing each file under a numbered partial name in the work directory. In
 * groups, it syncs the file system and renames the partials to their final names, so a file at its
 * final name is whole. Copies already whole from an earlier run are kept, and further names of a
 * multi-name source file become links to its first copy. For each relative path, the copier
 * records in the context the hash and stamp it read. `verify_tree` then inventories both trees and
 * checks each source file's copy by length, by hash against that record (or against a fresh source
 * hash), and by identity.
 */
#include "migrate/tree_copy.h"

#include <set>
#include <utility>

#include "migrate/directory_entries.h"
#include "migrate/migrate_paths.h"
#include "platform/file_system.h"
#include "platform/path_style.h"

namespace vastmere::migrate {
namespace {

using platform::EntryInfo;
using platform::EntryKind;

constexpr auto kProgressSpacing = std::chrono::milliseconds(250);
constexpr const char* kSpecialText = "特殊文件（管道、套接字或设备），无法复制";
constexpr const char* kOccupiedText = "此处已有同名的另一文件，未覆盖";

std::string child(std::string_view dir, std::string_view name) {
  return child_path(dir, name, platform::native_path_style());
}

std::string relative_child(const std::string& relative, std::string_view name) {
  if (relative.empty()) return std::string(name);
  return child(relative, name);
}

std::string failure_entry(const std::string& path, const std::string& reason) {
  return path + "（" + reason + "）";
}

// Copies written but not yet flushed are placed in groups of this many files or bytes.
constexpr std::size_t kGroupFiles = 1000;
// 256 << 20 bytes, 256 MiB.
constexpr std::uint64_t kGroupBytes = 256ULL << 20;

class Copier {
 public:
  Copier(const std::atomic<bool>& stop, CopyContext& context) : stop_(stop), context_(context) {}

  // The order is: make the work directory, walk the tree, place the last group even after a
  // failure or stop, and only then restore directory metadata.
  CopyOutcome run(const std::string& source, const std::string& target) {
    if (auto made = platform::make_directories(context_.work_dir); !made) {
      return fail(failure_entry(context_.work_dir, "创建目录失败：" + made.error()));
    }
    const CopyOutcome r = copy(source, target, "");
    // What was written is kept for a retry, whatever ended the copy.
    const CopyOutcome placed = place_group();
    // The walk's own outcome is returned before the placing outcome, though both may have appended
    // errors.
    if (r != CopyOutcome::kComplete) return r;
    if (placed != CopyOutcome::kComplete) return placed;
    // Last: placing files changed their directories' times.
    for (const auto& [from, to] : directories_) {
      if (auto kept = platform::copy_directory_metadata(from, to); !kept) {
        return fail(failure_entry(to, kept.error()));
      }
    }
    return CopyOutcome::kComplete;
  }

 private:
  CopyOutcome copy(const std::string& source, const std::string& target,
                   const std::string& relative) {
    // Checked before the target directory is made, so a stop creates nothing more.
    if (stop_.load()) return CopyOutcome::kStopped;
    if (auto made = platform::make_directories(target); !made) {
      return fail(failure_entry(target, "创建目录失败：" + made.error()));
    }
    auto entries = directory_entries(source);
    if (!entries) return fail(failure_entry(source, entries.error()));
    for (const DirectoryEntry& entry : *entries) {
      if (stop_.load()) return CopyOutcome::kStopped;
      const std::string from = child(source, entry.name);
      const std::string to = child(target, entry.name);
      const std::string rel = relative_child(relative, entry.name);
      // Links and mount points end the copy rather than being followed.
      switch (entry.info.kind) {
        case EntryKind::kLink:
        case EntryKind::kMountPoint:
          return fail(failure_entry(from, "内含链接，不支持嵌套迁移"));
        case EntryKind::kDirectory:
          if (const CopyOutcome r = copy(from, to, rel); r != CopyOutcome::kComplete) return r;
          break;
        case EntryKind::kFile:
          if (entry.info.special) return fail(failure_entry(from, kSpecialText));
          if (const CopyOutcome r = copy_file(from, to, rel, entry.info);
              r != CopyOutcome::kComplete) {
            return r;
          }
          break;
      }
    }
    // Recorded only after all its entries, so children come before their parents in
    // `directories_`.
    directories_.emplace_back(source, target);
    return CopyOutcome::kComplete;
  }

  // Flushes the copies written since the last group and renames them into place, so that
  // a file at its final name is whole on the disk.
  CopyOutcome place_group() {
    // An empty group needs no sync.
    if (group_.empty()) return CopyOutcome::kComplete;
    if (auto synced = platform::sync_file_system(context_.work_dir); !synced) {
      return fail(failure_entry(context_.work_dir, synced.error()));
    }
    // The first failed rename ends placement; later pairs stay unplaced and the group is not
    // cleared.
    for (const auto& [partial, to] : group_) {
      if (auto placed = platform::place_copied_file(partial, to, context_.replace_existing);
          !placed) {
        return fail(failure_entry(to, placed.error()));
      }
    }
    group_.clear();
    group_names_.clear();
    group_bytes_ = 0;
    return CopyOutcome::kComplete;
  }

  CopyOutcome copy_file(const std::string& from, const std::string& to, const std::string& rel,
                        const EntryInfo& info) {
    const auto identity = std::make_pair(info.identity.volume, info.identity.index);
    // Only names of multi-name files are looked up; a single-name file goes straight to the
    // kept-or-copy choice.
    const auto first =
        info.multi_link ? context_.first_copies.find(identity) : context_.first_copies.end();
    if (first != context_.first_copies.end()) {
      // Another name of a file already copied: the same name there, not a second copy.
      if (group_names_.contains(first->second)) {
        if (const CopyOutcome r = place_group(); r != CopyOutcome::kComplete) return r;
      }
      auto there = platform::file_stamp(first->second);
      auto here = platform::file_stamp(to);
      // When the target name is already a name of that same copy (from an earlier run), nothing is
      // done.
      if (!(here && there && here->identity == there->identity)) {
        if (here && !context_.replace_existing) return fail(failure_entry(to, kOccupiedText));
        // Linked through a fresh partial name, then moved into place.
        if (auto linked = platform::link_copied_file(first->second, next_partial(), to,
                                                     context_.replace_existing);
            !linked) {
          return fail(failure_entry(from, linked.error()));
        }
      }
      auto stamp = platform::file_stamp(from);
      if (!stamp) return fail(failure_entry(from, stamp.error()));
      // Recorded as skipped with no hash, so `verify_tree` hashes the source afresh.
      context_.files[rel] = {{}, *stamp, true};
    } else if (kept_from_earlier_run(from, to, info)) {
      auto stamp = platform::file_stamp(from);
      if (!stamp) return fail(failure_entry(from, stamp.error()));
      context_.files[rel] = {{}, *stamp, true};
    } else {
      // Without `replace_existing`, an existing entry of any kind at the final name ends the copy.
      if (!context_.replace_existing && platform::entry_info(to)) {
        return fail(failure_entry(to, kOccupiedText));
      }
      const std::string partial = next_partial();
      auto copied = platform::copy_file_data(from, partial, stop_);
      if (!copied) {
        // A stop mid-copy returns `kStopped` without adding an error.
        if (copied.error().stopped) return CopyOutcome::kStopped;
        const std::string reason =
            copied.error().changed ? "复制期间文件被修改，请稍后重试" : copied.error().text;
        return fail(failure_entry(from, reason));
      }
      // Not skipped: `verify_tree` trusts this hash after checking that the source stamp is
      // unchanged.
      context_.files[rel] = {copied->hash, copied->source, false};
      group_.emplace_back(partial, to);
      group_names_.insert(to);
      group_bytes_ += info.size;
      // For example, one 300 MiB file reaches 256 MiB alone and is placed at once; small files are
      // placed every 1000.
      if (group_.size() >= kGroupFiles || group_bytes_ >= kGroupBytes) {
        if (const CopyOutcome r = place_group(); r != CopyOutcome::kComplete) return r;
      }
    }
    // `emplace` never overwrites, so the first name stays the one later names link to.
    if (info.multi_link) context_.first_copies.emplace(identity, to);
    // Kept and linked files count as done too, with their full size.
    context_.bytes_done += info.size;
    context_.files_done += 1;
    const auto now = std::chrono::steady_clock::now();
    // Throttled by `last_progress`, which starts at the context's creation, so the first report
    // comes at least 250 ms after it.
    if (now - context_.last_progress >= kProgressSpacing) {
      context_.last_progress = now;
      if (context_.progress) context_.progress(from);
    }
    return CopyOutcome::kComplete;
  }

  // A copy at its final name is whole (partial copies live in the work directory); it is
  // kept when it has the source's length and modification time and is not the source
  // itself seen through another path.
  static bool kept_from_earlier_run(const std::string& from, const std::string& to,
                                    const EntryInfo& source) {
    // Compared against the listing's size and millisecond modification time of the source.
    auto there = platform::entry_info(to);
    if (!there || there->kind != EntryKind::kFile || there->special || there->size != source.size ||
        there->mtime_ms != source.mtime_ms) {
      return false;
    }
    auto copy = platform::file_stamp(to);
    auto original = platform::file_stamp(from);
    // Equal identities mean the target path reaches the source itself; a stamp that cannot be read
    // also means not kept.
    return copy && original && !(copy->identity == original->identity);
  }

  // A fresh name in the work directory: numbered, so that no user's name is ever longer
  // for it or mistaken for it.
  std::string next_partial() {
    // Pre-incremented: the first name is "part-1".
    return child(context_.work_dir, "part-" + std::to_string(++partials_));
  }

  // Appends the entry to the context's errors and returns `kFailed`.
  CopyOutcome fail(std::string entry) {
    context_.errors.push_back(std::move(entry));
    return CopyOutcome::kFailed;
  }

  const std::atomic<bool>& stop_;
  CopyContext& context_;
  std::vector<std::pair<std::string, std::string>> directories_;  // source, copy
  // Copies not yet placed: partial name, final name.
  std::vector<std::pair<std::string, std::string>> group_;
  std::uint64_t partials_ = 0;
  std::set<std::string> group_names_;
  std::uint64_t group_bytes_ = 0;
};

// Every file below `dir` by relative path, with its length.
struct Inventory {
  std::map<std::string, std::uint64_t> files;
  // Each entry is in the "{path}（{reason}）" form.
  std::vector<std::string> unreadable;
};

void take_inventory(const std::string& dir, const std::string& relative,
                    const std::atomic<bool>& stop, Inventory& out) {
  auto entries = directory_entries(dir);
  if (!entries) {
    // An unreadable start is named by its full path, deeper directories by relative path.
    out.unreadable.push_back(failure_entry(relative.empty() ? dir : relative, entries.error()));
    return;
  }
  for (const DirectoryEntry& entry : *entries) {
    if (stop.load()) return;
    const std::string rel = relative_child(relative, entry.name);
    if (entry.info.kind == EntryKind::kDirectory) {
      take_inventory(child(dir, entry.name), rel, stop, out);
    } else {
      // Entries that are not regular files are listed with length 0.
      out.files[rel] = entry.info.kind == EntryKind::kFile ? entry.info.size : 0;
    }
  }
}

}  // namespace

CopyOutcome copy_tree(const std::string& source, const std::string& target,
                      const std::atomic<bool>& stop, CopyContext& context) {
  return Copier(stop, context).run(source, target);
}

Verification verify_tree(const std::string& source, const std::string& target,
                         const CopyContext& context, bool target_may_hold_more,
                         const std::atomic<bool>& stop) {
  Verification result;
  Inventory from;
  Inventory to;
  take_inventory(source, "", stop, from);
  take_inventory(target, "", stop, to);
  // Both inventories run to completion before the stop is checked.
  if (stop.load()) {
    result.stopped = true;
    return result;
  }
  // Unreadable directories are differences, but comparison continues for the files that were
  // listed.
  for (const std::string& entry : from.unreadable) result.differences.push_back(entry);
  for (const std::string& entry : to.unreadable) result.differences.push_back(entry);
  for (const auto& [rel, size] : from.files) {
    if (stop.load()) {
      result.stopped = true;
      return result;
    }
    const auto there = to.files.find(rel);
    if (there == to.files.end()) {
      result.differences.push_back(failure_entry(rel, "目标缺少此文件"));
      continue;
    }
    // Lengths are compared before any hashing, so a mismatch costs no read.
    if (there->second != size) {
      result.differences.push_back(failure_entry(rel, "长度不一致"));
      continue;
    }
    const std::string src_path = child(source, rel);
    const std::string dst_path = child(target, rel);
    // The copy is always read back. A stop while hashing ends verification as stopped.
    auto copy = platform::hash_file(dst_path, stop);
    if (!copy) {
      if (copy.error().stopped) {
        result.stopped = true;
        return result;
      }
      result.differences.push_back(failure_entry(rel, copy.error().text));
      continue;
    }
    const auto record = context.files.find(rel);
    platform::ContentHash expected;
    platform::FileStamp stamp;
    // Files copied in this run: a full stamp comparison stands in for rereading the source.
    if (record != context.files.end() && !record->second.skipped) {
      // Copied in this run: the source must still be what was read.
      auto now = platform::file_stamp(src_path);
      if (!now || !(*now == record->second.source)) {
        result.differences.push_back(failure_entry(rel, "复制后源文件被修改"));
        continue;
      }
      expected = record->second.hash;
      stamp = record->second.source;
    } else {
      // Kept, linked or unrecorded files: the source is hashed here.
      auto original = platform::hash_file(src_path, stop);
      if (!original) {
        if (original.error().stopped) {
          result.stopped = true;
          return result;
        }
        result.differences.push_back(failure_entry(rel, original.error().text));
        continue;
      }
      expected = original->hash;
      stamp = original->stamp;
    }
    // Same identity means the target path reaches the source; removing the source would then lose
    // the only copy.
    if (copy->stamp.identity == stamp.identity) {
      result.differences.push_back(failure_entry(rel, "目标与源是同一文件"));
      continue;
    }
    if (!(copy->hash == expected)) {
      result.differences.push_back(failure_entry(rel, "内容不一致"));
      continue;
    }
    // The stamp stored here is the one `still_verified` checks before removing the source file.
    result.verified[rel] = {stamp, expected};
  }
  // When allowed, extra target files pass, such as those whose source was removed by an earlier
  // switch.
  if (!target_may_hold_more) {
    for (const auto& [rel, size] : to.files) {
      if (!from.files.contains(rel)) {
        result.differences.push_back(failure_entry(rel, "源中没有此文件"));
      }
    }
  }
  return result;
}

}  // namespace vastmere::migrate
