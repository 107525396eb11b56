/*
 * A mutex-guarded deque with a condition variable: producers append whole notifications and wake
 * the one worker, which waits up to a deadline or polls. A stop flag, set under the same lock,
 * clears the queue and wakes every waiter, so later pushes and pops return nothing.
 */
#include "watch/change_queue.h"

namespace vastmere::watch {

void ChangeQueue::push(std::vector<ChangeMessage> messages) {
  if (messages.empty()) return;
  {
    std::lock_guard lock(mutex_);
    if (stop_.load()) return;
    for (ChangeMessage& message : messages) messages_.push_back(std::move(message));
  }
  wake_.notify_one();
}

std::optional<ChangeMessage> ChangeQueue::pop_until(Clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  wake_.wait_until(lock, deadline, [this] { return !messages_.empty() || stop_.load(); });
  // Tested again after the wait. A stop wins over anything still queued, and a deadline that
  // passed with nothing queued also yields nothing.
  if (messages_.empty() || stop_.load()) return std::nullopt;
  ChangeMessage message = std::move(messages_.front());
  messages_.pop_front();
  return message;
}

std::optional<ChangeMessage> ChangeQueue::try_pop() {
  std::lock_guard lock(mutex_);
  if (messages_.empty()) return std::nullopt;
  ChangeMessage message = std::move(messages_.front());
  messages_.pop_front();
  return message;
}

void ChangeQueue::request_stop() {
  {
    // Under the lock, so a worker between its check and its wait cannot miss the wake-up.
    std::lock_guard lock(mutex_);
    stop_.store(true);
    messages_.clear();
  }
  wake_.notify_all();
}

}  // namespace vastmere::watch
