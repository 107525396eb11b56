// The journal of migrations, kept in the data directory as "migrate-journal.json": the one
// migration or undo under way, from before its first byte is written until its last
// leftover is gone, and the migrations that finished, so that any of them can be undone
// later. Whatever the engine creates lies in the destination it names or in its work
// directory, so a crash at any instant leaves a state that the journal explains and that
// a finish or a rollback can take on. Written by the one migration thread; read by anyone.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"

namespace vastmere::migrate {

// The run under way. A migration goes through the stages "copy", "verify", "switch"
// (removing the source, which from then on may be partial) and "link", or "rename" on one
// volume; an undo through "gather" (copying back beside the link), "swap" (the link being
// replaced by the gathered copy), "clean" (removing the destination), or "rename".
struct ActiveMigration {
  std::string op;  // "migrate" or "undo"
  std::string src;
  std::string dest_root;
  std::string dest;  // the migrated directory: dest_root + separator + the source's name
  std::string stage;
  // The run's private directory for partial copies and an undo's gathered copy, on the
  // volume being written to; empty until one is needed.
  std::string work;
  std::uint64_t started_ms = 0;
};

struct FinishedMigration {
  std::string src;
  std::string dest_root;
  std::string dest;
  std::uint64_t time_ms = 0;
  std::uint64_t bytes = 0;
  std::uint64_t files = 0;
};

struct MigrationJournal {
  std::optional<ActiveMigration> active;
  std::vector<FinishedMigration> finished;  // oldest first

  // Whether `dest` is a directory the engine made for the run under way or for a
  // finished migration from `src`: only then may a copy write over what it holds.
  bool owns(const std::string& src, const std::string& dest) const;
  // The run under way when it moves `src` to `dest`; nothing otherwise.
  const ActiveMigration* active_for(const std::string& src, const std::string& dest) const;
  void forget_finished(const std::string& src, const std::string& dest);
};

// The journal as stored; an empty one when there is none. A missing or unreadable data
// directory or a damaged file is an error: the engine then refuses to start rather than
// lose track of what it would create.
Expected<MigrationJournal> read_journal();
Expected<bool> write_journal(const MigrationJournal& journal);

// The journal as the page reads it (migrate_history): {"finished": [...], "unfinished":
// null or the run under way}.
Json to_json(const MigrationJournal& journal);

std::uint64_t now_ms();

}  // namespace vastmere::migrate
