/*
 * Reads and writes the journal file in the data directory, and renders it for the page.
 * read_journal turns the stored object into a MigrationJournal and falls back to defaults for
 * members that are missing or of the wrong type. When no run is active, it also takes over an
 * older switch note as a migration in the "switch" stage. write_journal writes the whole journal
 * atomically, keeping only the newest finished entries, and then deletes the older note. The
 * lookups match runs by the exact src and dest text.
 */
#include "migrate/migration_journal.h"

#include <algorithm>
#include <chrono>

#include "core/data_dir.h"
#include "platform/log_file.h"
#include "platform/state_files.h"

namespace vastmere::migrate {
namespace {

constexpr const char* kFileName = "migrate-journal.json";
// Written by an earlier version while a switch ran: {"dest", "src"}.
constexpr const char* kOldSwitchNote = "migrate-switch.json";
// 4 << 20 is 4 MiB, the size limit passed to read_file for both the journal and the old note.
constexpr std::uint64_t kMaxBytes = 4 << 20;
// Older finished migrations drop out beyond this many; their links stay undoable by hand.
constexpr std::size_t kMaxFinished = 1000;

// A negative stored value reads as 0 rather than wrapping to a huge unsigned count, so -5 becomes
// 0.
std::uint64_t uint_member(const Json& j, const char* name) {
  const std::int64_t v = integer_member(j, name, 0);
  return v < 0 ? 0 : static_cast<std::uint64_t>(v);
}

Json active_json(const ActiveMigration& a) {
  Json j = Json::object();
  j["dest"] = a.dest;
  j["dest_root"] = a.dest_root;
  j["op"] = a.op;
  j["src"] = a.src;
  j["stage"] = a.stage;
  j["started_ms"] = a.started_ms;
  j["work"] = a.work;
  return j;
}

Json finished_json(const FinishedMigration& f) {
  Json j = Json::object();
  j["bytes"] = f.bytes;
  j["dest"] = f.dest;
  j["dest_root"] = f.dest_root;
  j["files"] = f.files;
  j["src"] = f.src;
  j["time_ms"] = f.time_ms;
  return j;
}

// There are three outcomes: a failure when the file cannot be read or is not a JSON object, an
// empty optional when read_file returns no text, and the parsed object otherwise.
Expected<std::optional<Json>> read_json(const std::string& path) {
  using Result = Expected<std::optional<Json>>;
  auto text = platform::read_file(path, kMaxBytes);
  if (!text) return Result::failure(text.error());
  if (!text->has_value()) return std::optional<Json>();
  auto json = parse_json_text(**text);
  if (!json || !json->is_object()) return Result::failure(path + "：内容损坏");
  return std::optional<Json>(std::move(*json));
}

}  // namespace

// Paths are compared as exact text, so callers must pass src and dest normalised the same way as
// when they were recorded.
bool MigrationJournal::owns(const std::string& src, const std::string& dest) const {
  if (active_for(src, dest)) return true;
  return std::any_of(finished.begin(), finished.end(),
                     [&](const FinishedMigration& f) { return f.src == src && f.dest == dest; });
}

const ActiveMigration* MigrationJournal::active_for(const std::string& src,
                                                    const std::string& dest) const {
  return active && active->src == src && active->dest == dest ? &*active : nullptr;
}

// Drops every entry for the pair, so finish_journal's re-add never leaves a duplicate.
void MigrationJournal::forget_finished(const std::string& src, const std::string& dest) {
  std::erase_if(finished,
                [&](const FinishedMigration& f) { return f.src == src && f.dest == dest; });
}

Expected<MigrationJournal> read_journal() {
  using Result = Expected<MigrationJournal>;
  auto dir = data_directory();
  if (!dir) return Result::failure(dir.error());
  MigrationJournal journal;
  auto stored = read_json(*dir + "/" + kFileName);
  if (!stored) return Result::failure(stored.error());
  if (stored->has_value()) {
    const Json& j = **stored;
    // A missing or non-object "active" means no run is under way; an absent op defaults to
    // "migrate".
    if (const auto a = j.find("active"); a != j.end() && a->is_object()) {
      ActiveMigration active;
      active.op = string_member(*a, "op", "migrate");
      active.src = string_member(*a, "src", "");
      active.dest_root = string_member(*a, "dest_root", "");
      active.dest = string_member(*a, "dest", "");
      active.stage = string_member(*a, "stage", "");
      active.work = string_member(*a, "work", "");
      active.started_ms = uint_member(*a, "started_ms");
      journal.active = std::move(active);
    }
    if (const auto f = j.find("finished"); f != j.end() && f->is_array()) {
      for (const Json& e : *f) {
        if (!e.is_object()) continue;
        // The brace order must follow FinishedMigration's fields: src, dest_root, dest, time_ms,
        // bytes, files.
        journal.finished.push_back({string_member(e, "src", ""), string_member(e, "dest_root", ""),
                                    string_member(e, "dest", ""), uint_member(e, "time_ms"),
                                    uint_member(e, "bytes"), uint_member(e, "files")});
      }
    }
  }
  // A failure to read the old note is ignored rather than failing the whole read, and a note
  // without both paths is dropped.
  if (!journal.active) {
    // A switch an earlier version began and never finished.
    auto old = read_json(*dir + "/" + kOldSwitchNote);
    if (old && old->has_value()) {
      ActiveMigration active;
      active.op = "migrate";
      active.src = string_member(**old, "src", "");
      active.dest = string_member(**old, "dest", "");
      active.stage = "switch";
      if (!active.src.empty() && !active.dest.empty()) journal.active = std::move(active);
    }
  }
  return journal;
}

Expected<bool> write_journal(const MigrationJournal& journal) {
  auto dir = data_directory();
  if (!dir) return Expected<bool>::failure(dir.error());
  Json j = Json::object();
  j["active"] = journal.active ? active_json(*journal.active) : Json();
  Json finished = Json::array();
  // Keeps the newest kMaxFinished entries. With 1003 entries, skip is 3 and entries 3 through 1002
  // are written. The list in memory is not trimmed.
  const std::size_t skip =
      journal.finished.size() > kMaxFinished ? journal.finished.size() - kMaxFinished : 0;
  for (std::size_t i = skip; i < journal.finished.size(); ++i) {
    finished.push_back(finished_json(journal.finished[i]));
  }
  j["finished"] = std::move(finished);
  auto written = platform::write_file_atomic(*dir + "/" + kFileName, to_json_text(j));
  // On a failed write the old note stays, so a later read can still take it over.
  if (!written) return written;
  // The old note is taken over by now.
  platform::remove_file(*dir + "/" + kOldSwitchNote);
  return true;
}

// Uses the key "unfinished" instead of the stored "active", and lists every finished entry without
// the kMaxFinished cut.
Json to_json(const MigrationJournal& journal) {
  Json j = Json::object();
  Json finished = Json::array();
  for (const FinishedMigration& f : journal.finished) finished.push_back(finished_json(f));
  j["finished"] = std::move(finished);
  j["unfinished"] = journal.active ? active_json(*journal.active) : Json();
  return j;
}

std::uint64_t now_ms() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count());
}

}  // namespace vastmere::migrate
