/*
 * Worker threads sleep on one condition variable until a task is posted or the destructor sets
 * stopping_. They then take tasks from the front of the deque under the mutex.
 */
#include "core/work_queue.h"

namespace vastmere {

WorkQueue::WorkQueue(std::size_t threads) {
  threads_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { run(); });
}

WorkQueue::~WorkQueue() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void WorkQueue::post(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  wake_.notify_one();
}

void WorkQueue::run() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
      // The queue is empty here only once stopping_ is set, so each worker drains the queue before
      // it returns and the destructor's joins end.
      if (tasks_.empty()) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    // Run outside the lock, so other workers and post() are not held up.
    task();
  }
}

}  // namespace vastmere
