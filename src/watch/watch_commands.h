// The live watch commands: watch_start {root} watches one scanned root and streams its
// changes as "fs-batch" events; watch_stop ends every watch. watch_start runs on the pool,
// since watching a large tree takes a while and quick commands must not wait for it;
// watch_stop is quick.
#pragma once

#include <string>

#include "core/dispatcher.h"
#include "core/host_services.h"
#include "core/result.h"
#include "watch/watch_state.h"

namespace vastmere::watch {

void register_watch_commands(Dispatcher& dispatcher, HostServices& host, WatchState& state);

// The handlers' work, for callers without a dispatcher.
Reply start_watch(HostServices& host, WatchState& state, const std::string& root_argument);
Reply stop_watches(WatchState& state);

}  // namespace vastmere::watch
