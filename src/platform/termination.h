// Turns the user's interrupt and the system's termination request into an orderly exit,
// so the application's end-of-loop work still runs.
#pragma once

#include <functional>

namespace vastmere::platform {

// Call once, early in main: each request then reaches `on_request` on a watcher thread.
void route_termination_requests(std::function<void()> on_request);

}  // namespace vastmere::platform
