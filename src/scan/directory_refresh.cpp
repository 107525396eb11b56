#include "scan/directory_refresh.h"

#include <thread>

#include "core/thread_start.h"
#include "platform/file_system.h"
#include "platform/path_style.h"
#include "platform/system.h"
#include "scan/baseline.h"

namespace vastmere::scan {
namespace {

template <class Map>
void erase_subtree(Map& map, std::string_view key) {
  std::erase_if(map, [key](const auto& item) { return key_within(item.first, key); });
}

// The detail budget the tables already hold, so a refresh does not outgrow a scan's.
std::pair<std::uint64_t, std::uint64_t> used_budget(ScanState& state) {
  std::uint64_t count = 0, bytes = 0;
  std::lock_guard sizes(state.dir_sizes_mutex);
  std::lock_guard files(state.big_files_mutex);
  count += state.dir_sizes.size();
  for (const auto& [key, totals] : state.dir_sizes) bytes += key.size();
  for (const auto& [key, list] : state.big_files) {
    count += list.size();
    for (const BigFile& file : list) bytes += key.size() + 1 + file.name.size();
  }
  return {count, bytes};
}

// The message for one queued entry; nothing when there is nothing to tell.
std::optional<std::string> refresh_one(ScanState& state, HostServices& host,
                                       const RefreshRequest& entry, const WalkPolicy& policy) {
  const platform::PathStyle& style = platform::native_path_style();
  if (!style.is_local_drive_path(entry.path) || !platform::directory_info(entry.path, true)) {
    if (entry.force) return "目录不存在：" + entry.path;
    return std::nullopt;
  }
  const std::string key = style.key(style.normalize_scan_root(entry.path));
  if (entry.force) {
    {
      std::lock_guard lock(state.dir_sizes_mutex);
      ++state.dir_sizes_generation;
      erase_subtree(state.dir_sizes, key);
    }
    {
      std::lock_guard lock(state.big_files_mutex);
      erase_subtree(state.big_files, key);
    }
    {
      std::lock_guard lock(state.baseline_mutex);
      auto table = std::make_shared<BaselineTable>(*state.baseline);
      table->erase_if([&key](std::string_view row) { return key_within(row, key); });
      state.baseline = std::move(table);
    }
    {
      // Multi-link files this walk will meet again where they were counted: else they
      // would be duplicates of themselves. Those counted outside stay counted there.
      std::lock_guard lock(state.file_identities_mutex);
      std::erase_if(state.file_identities, [&key](const auto& item) {
        return item.second != nullptr && key_within(*item.second, key);
      });
    }
    // After a stopped or aggregated scan the table in memory is not the file's: take the
    // rows out of the file's own table, so the others stay.
    BaselineTable stored = load_baseline();
    // Rewriting (and syncing) a large file is only worth it when it changes.
    if (stored.erase_if([&key](std::string_view row) { return key_within(row, key); }) > 0) {
      save_baseline(stored);
    }
  } else {
    std::lock_guard lock(state.dir_sizes_mutex);
    if (state.dir_sizes.contains(key)) return std::nullopt;
  }

  WalkRequest request;
  request.roots = {entry.path};
  request.one_root_per_pass = true;
  std::tie(request.used_count, request.used_bytes) = used_budget(state);
  const WalkResult result = walk(
      state, request,
      [&host](std::vector<ScanEntry>&& batch) { host.emit("scan-batch", to_json(batch)); }, policy);
  if (!result.completed) return std::nullopt;
  if (result.aggregated) return std::string("目录刷新完成 · 部分明细已聚合");
  if (entry.force) return std::string("目录刷新完成");
  return std::nullopt;
}

void run_worker(ScanState& state, HostServices& host, WalkPolicy policy) {
  if (policy.background) platform::enter_background_mode();
  host.emit("scan-refresh-running", true);
  for (;;) {
    RefreshRequest entry;
    {
      std::lock_guard lock(state.control_mutex);
      if (state.control.refresh_queue.empty()) {
        // Cleared under the lock: a request arriving now starts a new worker.
        state.control.refreshing = false;
        break;
      }
      entry = std::move(state.control.refresh_queue.front());
      state.control.refresh_queue.pop_front();
    }
    const std::optional<std::string> message = refresh_one(state, host, entry, policy);
    host.emit("scan-refresh-finished",
              Json::array({entry.path, message ? Json(*message) : Json(nullptr)}));
  }
  host.emit("scan-refresh-running", false);
}

}  // namespace

bool key_within(std::string_view candidate, std::string_view key) {
  if (!candidate.starts_with(key)) return false;
  if (candidate.size() == key.size()) return true;
  const char separator = platform::native_path_style().separator();
  return key.ends_with(separator) || candidate[key.size()] == separator;
}

Reply request_refresh(ScanState& state, HostServices& host, const std::string& path, bool force,
                      const WalkPolicy& policy) {
  const platform::PathStyle& style = platform::native_path_style();
  const std::string prepared = style.normalize_arg(path);
  const std::string key = style.key(prepared);
  std::lock_guard lock(state.control_mutex);
  if (state.control.scanning) {
    // The running scan measures the directory anyway.
    return force ? Reply::error("请等当前扫描结束后再刷新目录") : Reply::ok();
  }
  for (RefreshRequest& queued : state.control.refresh_queue) {
    // By key: where names ignore case, other letters name the same directory.
    if (style.key(queued.path) == key) {
      queued.force = queued.force || force;
      return Reply::ok();
    }
  }
  if (state.control.refresh_queue.size() >= kRefreshQueueCapacity) {
    return Reply::error("局部扫描队列已满");
  }
  state.control.refresh_queue.push_back({prepared, force});
  if (!state.control.refreshing) {
    if (std::string refused =
            start_detached_thread([&state, &host, policy] { run_worker(state, host, policy); });
        !refused.empty()) {
      state.control.refresh_queue.pop_back();
      return Reply::error("无法启动目录刷新：" + refused);
    }
    // Set before the worker can look at it: it takes the control lock we still hold.
    state.control.refreshing = true;
    state.stop = false;
  }
  return Reply::ok();
}

void register_refresh_commands(Dispatcher& dispatcher, HostServices& host, ScanState& state) {
  dispatcher.handle("scan_refresh", [&host, &state](const CommandArgs& args) {
    return request_refresh(state, host, args.string("path"), true);
  });
  dispatcher.handle("scan_priority", [&host, &state](const CommandArgs& args) {
    return request_refresh(state, host, args.string("path"), false);
  });
}

}  // namespace vastmere::scan
