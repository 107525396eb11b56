#include "watch/watch_worker.h"

#include <vector>

#include "platform/file_system.h"
#include "platform/system.h"

namespace vastmere::watch {
namespace {

// Measures and emits everything pending; false when a stop request cut the batch short.
bool flush(PendingChanges& pending, const ChangeQueue& queue, HostServices& host) {
  std::vector<FsChange> records;
  for (const PendingChange& change : pending.take()) {
    if (queue.stop_requested()) return false;
    if (auto record = measure_change(change)) records.push_back(std::move(*record));
  }
  if (!records.empty()) host.emit("fs-batch", batch_to_json(records));
  return true;
}

}  // namespace

std::optional<FsChange> measure_change(const PendingChange& change) {
  if (change.removed) return FsChange{change.path, true, false, 0, 0};
  auto info = platform::entry_info(change.path);
  if (!info) return std::nullopt;
  switch (info->kind) {
    case platform::EntryKind::kDirectory:
      return FsChange{change.path, false, true, 0, 0};
    case platform::EntryKind::kFile:
      return FsChange{change.path, false, false, info->size, info->cloud ? 0 : info->allocated};
    case platform::EntryKind::kLink:
    case platform::EntryKind::kMountPoint:
      break;
  }
  return std::nullopt;
}

void run_watch_worker(WatchWorker worker) {
  platform::enter_background_mode();
  ChangeQueue& queue = *worker.queue;
  PendingChanges pending(worker.root, *worker.style);
  while (!queue.stop_requested()) {
    auto message = queue.pop_until(ChangeQueue::Clock::now() + worker.flush_wait);
    if (message) {
      if (!pending.accept(*message)) continue;
    } else if (pending.empty()) {
      continue;  // quiet, or a stop request: the loop's test decides
    }
    // Take what is already queued, one message per pass, until the queue is momentarily
    // empty or a batch is full.
    if (pending.size() < kMaxBatchPaths) {
      if (auto next = queue.try_pop()) {
        pending.accept(*next);
        if (pending.size() < kMaxBatchPaths) continue;
      }
    }
    if (!flush(pending, queue, *worker.host)) break;
  }
}

}  // namespace vastmere::watch
