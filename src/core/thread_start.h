// Starting the long-lived worker threads of the engines. A process near its limits may
// be refused a new thread; the caller must then undo what it prepared for it rather than
// leave state that says work is running.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <thread>

namespace vastmere {

// Starts `body` on a detached thread. Empty on success, else the system's reason.
std::string start_detached_thread(std::function<void()> body);

// Starts `body` on a thread the caller joins; none when the system has no thread to give.
std::optional<std::thread> start_joinable_thread(std::function<void()> body);

// For tests: the next `count` starts (of either kind) fail as if the system had no thread to give.
void fail_next_thread_starts_for_testing(int count);

}  // namespace vastmere
