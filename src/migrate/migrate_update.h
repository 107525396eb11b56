// The progress and outcome of a migration or an undo, as the page receives them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/host_services.h"
#include "core/json.h"

namespace vastmere::migrate {

struct MigrateUpdate {
  std::string stage;  // copy, verify, switch, locked, done, error, aborted
  std::uint64_t bytes_done = 0;
  std::uint64_t bytes_total = 0;
  std::uint64_t files_done = 0;
  std::uint64_t files_total = 0;
  std::string current;
  std::vector<std::string> locked;
  std::string message;
};

// An update with the given counters.
MigrateUpdate make_update(std::string stage, std::string_view message, std::uint64_t bytes_done = 0,
                          std::uint64_t bytes_total = 0, std::uint64_t files_done = 0,
                          std::uint64_t files_total = 0);

Json to_json(const MigrateUpdate& update);

// Sends one "migrate-update" event.
void emit_update(HostServices& host, const MigrateUpdate& update);

}  // namespace vastmere::migrate
