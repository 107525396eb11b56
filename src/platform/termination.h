// Turns the user's interrupt and the system's termination request into an orderly exit,
// so the application's end-of-loop work still runs.
#pragma once

#include <functional>

namespace vastmere::platform {

// Call first in main, before any thread starts: the requests are then taken by one
// watcher thread, which calls `on_request` for each.
void route_termination_requests(std::function<void()> on_request);

}  // namespace vastmere::platform
