// The command migrate_check {src, destRoot}: whether a directory may move into a
// destination folder behind a link, and what the user should know first. It reads and
// walks, and changes nothing on disk. Runs on the pool.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/dispatcher.h"
#include "core/json.h"
#include "migrate/check_facts.h"
#include "platform/expected.h"
#include "platform/path_style.h"

namespace vastmere::migrate {

struct MigrateCheckResult {
  bool ok = false;  // no blockers
  std::vector<std::string> blockers;
  std::vector<std::string> warnings;  // never empty
  std::uint64_t src_bytes = 0;
  std::uint64_t src_files = 0;
  std::string dest_path;
  std::uint64_t dest_free = 0;
  bool same_volume = false;
  // The run under way for this source and destination: "migrate" or "undo", and its stage.
  std::optional<std::pair<std::string, std::string>> unfinished;
};

// Reads what the rules need from the system. Fails with the text for the user when the
// source's metadata cannot be read.
Expected<CheckFacts> gather_check_facts(std::string_view src, std::string_view dest_root,
                                        const platform::PathStyle& style);

// Every rule in its order, all of them even after a blocker. Pure.
MigrateCheckResult judge_check_facts(const CheckFacts& facts, const platform::PathStyle& style);

// Both of the above for the system's own path style.
Expected<MigrateCheckResult> migrate_check(std::string_view src, std::string_view dest_root);

// Members in the record's order: ok, blockers, warnings, src_bytes, src_files, dest_path,
// dest_free, same_volume, then unfinished (null or {"op", "stage"}).
Json to_json(const MigrateCheckResult& result);

// migrate_check, and migrate_history: the journal's finished migrations and the run under
// way, as the page lists them.
void register_migrate_check_command(Dispatcher& dispatcher);

}  // namespace vastmere::migrate
