/*
 * Starts threads with std::thread and turns a system_error from a refused start into the system's
 * reason or an empty optional. A shared counter lets tests force a number of refusals.
 */
#include "core/thread_start.h"

#include <atomic>
#include <system_error>
#include <thread>

namespace vastmere {
namespace {

std::atomic<int> failures_to_inject = 0;

// True when this start is one a test asked to fail.
bool injected_failure() {
  // Takes one pending failure by compare-and-swap and never goes below zero: after
  // fail_next_thread_starts_for_testing(2), the next two starts fail and the third runs.
  int pending = failures_to_inject.load();
  while (pending > 0 && !failures_to_inject.compare_exchange_weak(pending, pending - 1)) {
  }
  return pending > 0;
}

}  // namespace

std::string start_detached_thread(std::function<void()> body) {
  if (injected_failure()) {
    return std::make_error_code(std::errc::resource_unavailable_try_again).message();
  }
  try {
    std::thread(std::move(body)).detach();
  } catch (const std::system_error& e) {
    return e.code().message();
  }
  return {};
}

std::optional<std::thread> start_joinable_thread(std::function<void()> body) {
  if (injected_failure()) return std::nullopt;
  try {
    return std::thread(std::move(body));
  } catch (const std::system_error&) {
    return std::nullopt;
  }
}

void fail_next_thread_starts_for_testing(int count) { failures_to_inject = count; }

}  // namespace vastmere
