// What a migration and an undo share while they run: their paths, the totals they move,
// the copy's counters, the stop request, the journal that records each step before it
// is taken, and the events and log lines that report them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/host_services.h"
#include "migrate/migrate_paths.h"
#include "migrate/migrate_state.h"
#include "migrate/migrate_update.h"
#include "migrate/migration_journal.h"
#include "migrate/tree_copy.h"
#include "migrate/tree_stats.h"
#include "platform/file_system.h"
#include "platform/path_style.h"

namespace vastmere::migrate {

inline const platform::PathStyle& native_style() { return platform::native_path_style(); }

// The device of the volume holding a path, links followed.
inline std::optional<std::uint64_t> device_of(std::string_view path) {
  auto info = platform::directory_info(std::string(path), true);
  if (!info) return std::nullopt;
  return info->volume;
}

// Whether `link` is a link that leads to the directory `target`.
bool is_link_to(const std::string& link, const std::string& target);

// Removes a work directory the engine made with everything in it; anything not named as
// one is left alone.
void remove_own_tree(const std::string& dir);

class MigrationRun {
 public:
  MigrationRun(HostServices& host, MigrateState& state, MigratePaths paths, std::string op)
      : host_(host), state_(state), paths_(std::move(paths)), op_(std::move(op)) {}

 protected:
  // Sends an update; an ending one (done, error, aborted, locked) also goes to the log.
  void emit(const MigrateUpdate& u);
  bool stopped() const { return state_.stop.load(); }
  // An update carrying the copy's counters against the totals.
  MigrateUpdate counted(std::string stage, std::string_view message) const {
    return make_update(std::move(stage), message, context_.bytes_done, totals_.bytes,
                       context_.files_done, totals_.files);
  }
  // Reports the copy's progress with the file just handled.
  void report_progress(std::string_view message);

  // Reads the journal; false after an error event when it cannot be read, or when another
  // migration is under way (one at a time, so that its leftovers stay explained).
  bool load_journal();
  // The run under way for this source and destination, if any.
  const ActiveMigration* active() const {
    return journal_.active_for(paths_.src, paths_.dest_path);
  }
  // Records this run (its operation) at `stage` before the step is taken; false after an
  // error event when the journal cannot be written, and then the step must not be taken.
  // A run of the other operation under way for the same pair (a rollback) gives way, its
  // work directory removed first. With `work_near` (a folder on the volume about to be
  // written to), the run gets its work directory there, named before it is made.
  bool record_stage(std::string_view stage, const std::string& work_near = {});
  // The run's work directory; empty before record_stage gave it one.
  std::string work() const { return journal_.active ? journal_.active->work : std::string(); }
  // Takes the run out of the journal: a migration that ended with the link is added to the
  // finished ones, an undo that ended removes it. False after an error event when the
  // journal cannot be written.
  bool finish_journal(bool migrated, std::uint64_t bytes, std::uint64_t files);
  // Takes a run that changed nothing out of the journal; finished migrations stay.
  void abandon_run();

  HostServices& host_;
  MigrateState& state_;
  MigratePaths paths_;
  std::string op_;  // "migrate" or "undo"
  TreeStats totals_;
  CopyContext context_;
  MigrationJournal journal_;
};

}  // namespace vastmere::migrate
