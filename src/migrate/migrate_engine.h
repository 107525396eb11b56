// Moving a directory to another place behind a link at its old path: migrate_start and
// migrate_stop, and the engine thread that copies, verifies, switches and links.
#pragma once

#include <string>

#include "core/dispatcher.h"
#include "core/host_services.h"
#include "migrate/migrate_state.h"

namespace vastmere::migrate {

void register_migrate_engine_commands(Dispatcher& dispatcher, HostServices& host,
                                      MigrateState& state);

// Runs a migration to its end on the calling thread, emitting its events; `busy` is the
// caller's to set and clear.
void run_migration(HostServices& host, MigrateState& state, const std::string& src,
                   const std::string& dest_root);

}  // namespace vastmere::migrate
