#include "watch/watch_commands.h"

#include <cstdint>
#include <memory>
#include <utility>

#include "core/thread_start.h"
#include "platform/directory_watcher.h"
#include "platform/file_system.h"
#include "platform/path_style.h"
#include "watch/change_batch.h"
#include "watch/watch_worker.h"

namespace vastmere::watch {
namespace {

// Entries taken out of the list are stopped outside its lock.
void stop_all(std::vector<WatchEntry>& entries) {
  for (WatchEntry& entry : entries) entry.queue->request_stop();
  entries.clear();
}

// Takes every entry of `root` out of the list; the caller holds its lock. Compared by key:
// where names ignore case, a root in other letters is the same directory.
void take_root(std::vector<WatchEntry>& watches, const std::string& root,
               std::vector<WatchEntry>& taken) {
  const platform::PathStyle& style = platform::native_path_style();
  const std::string key = style.key(root);
  for (auto it = watches.begin(); it != watches.end();) {
    if (style.key(it->root) == key) {
      taken.push_back(std::move(*it));
      it = watches.erase(it);
    } else {
      ++it;
    }
  }
}

bool is_watchable_directory(const platform::PathStyle& style, const std::string& root) {
  if (!style.is_local_drive_path(root)) return false;
  auto info = platform::entry_info(root);
  // A link is refused even when it leads to a directory: watching never follows links.
  return info && (info->kind == platform::EntryKind::kDirectory ||
                  info->kind == platform::EntryKind::kMountPoint);
}

}  // namespace

Reply start_watch(HostServices& host, WatchState& state, const std::string& root_argument) {
  const platform::PathStyle& style = platform::native_path_style();
  std::string root = style.normalize_arg(root_argument);
  if (!is_watchable_directory(style, root)) return Reply::error("目录不存在：" + root);

  std::vector<WatchEntry> replaced;
  std::uint64_t stops_before = 0;
  {
    std::lock_guard lock(state.mutex);
    stops_before = state.stops;
    take_root(state.watches, root, replaced);
  }
  stop_all(replaced);  // first, so that its watches are free for the new registration

  auto queue = std::make_shared<ChangeQueue>();
  auto watcher = platform::create_directory_watcher(
      [queue](platform::WatchEvent event) { queue->push(classify(event)); });
  if (!watcher) return Reply::error("无法启动文件监视：" + watcher.error());
  if (auto watched = watcher.value()->watch_tree(root); !watched) {
    return Reply::error("无法监视该目录：" + watched.error());
  }

  WatchWorker worker{root, queue, std::move(watcher.value()), &host, &style};
  std::shared_ptr<WorkerCount> workers = state.workers;
  workers->enter();
  // A thread body must be copyable; the worker owns its watcher, so it travels by pointer.
  auto owned = std::make_shared<WatchWorker>(std::move(worker));
  if (std::string refused = start_detached_thread([owned, workers] {
        run_watch_worker(std::move(*owned));
        workers->leave();
      });
      !refused.empty()) {
    workers->leave();
    return Reply::error("无法启动文件监视：" + refused);
  }

  bool stopped_meanwhile = false;
  {
    std::lock_guard lock(state.mutex);
    // A watch_stop that came while the tree was being registered ends this watch too, as
    // it would have ended it a moment later.
    stopped_meanwhile = state.stops != stops_before;
    if (!stopped_meanwhile) {
      // Another start of the same root may have finished meanwhile: the later one stays.
      take_root(state.watches, root, replaced);
      state.watches.push_back(WatchEntry{std::move(root), queue});
    }
  }
  if (stopped_meanwhile) queue->request_stop();
  stop_all(replaced);
  return Reply::ok();
}

Reply stop_watches(WatchState& state) {
  std::vector<WatchEntry> taken;
  {
    std::lock_guard lock(state.mutex);
    ++state.stops;
    taken.swap(state.watches);
  }
  stop_all(taken);
  return Reply::ok();
}

void register_watch_commands(Dispatcher& dispatcher, HostServices& host, WatchState& state) {
  dispatcher.handle("watch_start", [&host, &state](const CommandArgs& args) -> Reply {
    return start_watch(host, state, args.string("root"));
  });
  dispatcher.handle("watch_stop",
                    [&state](const CommandArgs&) -> Reply { return stop_watches(state); });
}

}  // namespace vastmere::watch
