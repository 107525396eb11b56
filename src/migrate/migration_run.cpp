/*
 * Implements the steps that a migration and an undo share. A run loads the journal first and calls
 * record_stage before each step, so the journal is written before the disk changes. It ends
 * through finish_journal or abandon_run, which remove its work directory and clear the active
 * entry. emit reports every update and logs only the ending ones.
 */
#include "migrate/migration_run.h"

#include "core/number_text.h"
#include "core/session_note.h"
#include "migrate/directory_entries.h"
#include "platform/file_copy.h"
#include "platform/system.h"

namespace vastmere::migrate {
namespace {

// Work directories are this prefix plus random hex; remove_own_tree leaves alone any directory
// whose last name lacks it.
constexpr std::string_view kWorkPrefix = ".vastmere-work-";

// Works depth-first: non-directories are removed without recursion and subdirectories are emptied
// first, then dir itself is removed. Failures are ignored.
void remove_tree_below(const std::string& dir) {
  if (auto entries = directory_entries(dir)) {
    for (const DirectoryEntry& entry : *entries) {
      const std::string path = child_path(dir, entry.name, native_style());
      if (entry.info.kind == platform::EntryKind::kDirectory) {
        remove_tree_below(path);
      } else {
        platform::remove_entry(path, false);
      }
    }
  }
  platform::remove_entry(dir, true);
}

}  // namespace

bool is_link_to(const std::string& link, const std::string& target) {
  auto info = platform::entry_info(link);
  // The entry must itself be a link and not just resolve to target, so a plain directory at the
  // source path does not count.
  return info && info->kind == platform::EntryKind::kLink && platform::same_file(link, target);
}

void remove_own_tree(const std::string& dir) {
  // Only a directory by the engine's own name: a damaged journal must not lead it elsewhere.
  const std::size_t last = dir.rfind(native_style().separator());
  // For ".../x/.vastmere-work-3f9a01" the last name starts with the prefix, so the tree is
  // removed; a path with no separator returns at once.
  if (last == std::string::npos || dir.compare(last + 1, kWorkPrefix.size(), kWorkPrefix) != 0) {
    return;
  }
  remove_tree_below(dir);
}

void MigrationRun::emit(const MigrateUpdate& u) {
  emit_update(host_, u);
  // Log levels: done is logged as info, aborted as warn, and error and locked as error.
  const bool ending =
      u.stage == "done" || u.stage == "error" || u.stage == "aborted" || u.stage == "locked";
  if (!ending) return;
  std::string line = (op_ == "undo" ? "撤销迁移 " : "迁移 ") + paths_.src + " → " +
                     paths_.dest_path + "：" + u.stage + "，" + format_bytes(u.bytes_done) + " / " +
                     format_bytes(u.bytes_total) + "，" + std::to_string(u.files_done) + " / " +
                     std::to_string(u.files_total) + " 个文件：" + u.message;
  for (const std::string& item : u.locked) line += "；" + item;
  note(u.stage == "done" ? "info" : u.stage == "aborted" ? "warn" : "error", line);
}

void MigrationRun::report_progress(std::string_view message) {
  context_.progress = [this, text = std::string(message)](const std::string& current) {
    MigrateUpdate u = counted("copy", text);
    u.current = current;
    emit(u);
  };
}

bool MigrationRun::load_journal() {
  auto journal = read_journal();
  if (!journal) {
    emit(make_update("error", "无法读取迁移记录：" + journal.error()));
    return false;
  }
  journal_ = std::move(journal.value());
  // An active run for another pair blocks this one; a run for the same pair, of either op, lets it
  // go on.
  if (journal_.active && !active()) {
    emit(make_update("error", "另一项迁移未完成：" + journal_.active->src + " → " +
                                  journal_.active->dest + "，请先继续或撤销它"));
    return false;
  }
  return true;
}

bool MigrationRun::record_stage(std::string_view stage, const std::string& work_near) {
  // A fresh entry is made when there is none or when it belongs to the other op; only that
  // rollback case removes the old work directory. The work name is chosen once and then kept
  // across stages.
  if (!journal_.active || journal_.active->op != op_ || !active()) {
    if (journal_.active && active()) remove_own_tree(journal_.active->work);
    ActiveMigration fresh;
    fresh.op = op_;
    fresh.src = paths_.src;
    fresh.dest_root = paths_.dest_root;
    fresh.dest = paths_.dest_path;
    fresh.started_ms = now_ms();
    journal_.active = std::move(fresh);
  }
  journal_.active->stage = std::string(stage);
  if (!work_near.empty() && journal_.active->work.empty()) {
    journal_.active->work =
        child_path(work_near, std::string(kWorkPrefix) + platform::random_hex(6), native_style());
  }
  if (auto written = write_journal(journal_); !written) {
    emit(make_update("error", "无法写入迁移记录，未继续：" + written.error()));
    return false;
  }
  return true;
}

bool MigrationRun::finish_journal(bool migrated, std::uint64_t bytes, std::uint64_t files) {
  if (journal_.active) remove_own_tree(journal_.active->work);
  journal_.active.reset();
  // An earlier entry for the pair goes first, so a repeated migration appears once and an undo
  // drops it.
  journal_.forget_finished(paths_.src, paths_.dest_path);
  if (migrated) {
    journal_.finished.push_back(
        {paths_.src, paths_.dest_root, paths_.dest_path, now_ms(), bytes, files});
  }
  if (auto written = write_journal(journal_); !written) {
    emit(make_update("error", "无法写入迁移记录：" + written.error()));
    return false;
  }
  return true;
}

void MigrationRun::abandon_run() {
  if (!journal_.active) return;
  remove_own_tree(journal_.active->work);
  journal_.active.reset();
  write_journal(journal_);
}

}  // namespace vastmere::migrate
