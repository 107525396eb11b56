// Taking a migration back: migrate_undo brings the data from the destination back to the
// source path in place of the link, by a rename on one file system, or by copy, verify and
// swap across two.
#pragma once

#include <string>

#include "core/dispatcher.h"
#include "core/host_services.h"
#include "migrate/migrate_state.h"

namespace vastmere::migrate {

void register_migrate_undo_command(Dispatcher& dispatcher, HostServices& host, MigrateState& state);

// Runs an undo to its end on the calling thread, emitting its events; the preconditions
// and `busy` are the caller's.
void run_undo(HostServices& host, MigrateState& state, const std::string& src,
              const std::string& dest_root);

}  // namespace vastmere::migrate
