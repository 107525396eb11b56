// The worker of one watch: takes change messages off the queue, coalesces them per path,
// measures each path once when a batch is due, and emits the batch as "fs-batch". Runs at
// background priority on a thread of its own until the queue's stop request.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "core/host_services.h"
#include "platform/directory_watcher.h"
#include "platform/path_style.h"
#include "watch/change_batch.h"
#include "watch/change_queue.h"

namespace vastmere::watch {

struct WatchWorker {
  std::string root;  // as registered with the watcher
  std::shared_ptr<ChangeQueue> queue;
  // Owned so that watching ends with the worker; none when messages come from elsewhere.
  std::unique_ptr<platform::DirectoryWatcher> watcher;
  HostServices* host = nullptr;
  const platform::PathStyle* style = nullptr;
  // How long a lone message waits for company before its batch is sent.
  std::chrono::milliseconds flush_wait{300};
};

// Returns when a stop was requested; pending changes are then dropped.
void run_watch_worker(WatchWorker worker);

// The record of a pending change, measured now without following links. Nothing for a
// path that is already gone again, a link or another volume's mount point.
std::optional<FsChange> measure_change(const PendingChange& change);

}  // namespace vastmere::watch
