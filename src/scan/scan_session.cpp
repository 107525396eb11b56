/*
 * Starts and runs one scan at a time. start_scan normalises the roots, claims the scanning flag
 * under control_mutex, starts a detached thread and only then emits scan-started, releasing the
 * thread through a promise. run_scan drops the previous scan's results, loads the baseline unless
 * the scan is full, and walks while a ProgressReporter emits progress. On completion it stores the
 * last scan and, unless the result was aggregated, saves the new baseline. It always ends by
 * clearing scanning under control_mutex and emitting scan-finished.
 */
#include "scan/scan_session.h"

#include <condition_variable>
#include <cstdio>
#include <future>
#include <thread>

#include "core/number_text.h"
#include "core/thread_start.h"
#include "platform/file_system.h"
#include "platform/path_style.h"
#include "platform/system.h"
#include "scan/baseline.h"

namespace vastmere::scan {
namespace {

constexpr auto kProgressInterval = std::chrono::milliseconds(750);

// The aggregation note is appended only when the walk folded some detail together.
std::string completion_message(double seconds, std::uint64_t reused, bool aggregated) {
  return "扫描完成，用时 " + decimal_text(seconds, 1) + "s，增量复用 " + std::to_string(reused) +
         " 个目录" + (aggregated ? " · 部分明细已聚合，优先保留大目录" : "");
}

// Emits scan-progress every 750 ms until told to end; nothing at the start or after.
class ProgressReporter {
 public:
  // The thread captures `this`, so it is constructed last, after the mutex, condition and flag
  // exist.
  ProgressReporter(HostServices& host, std::shared_ptr<ScanProgress> progress,
                   std::uint64_t scan_id)
      : thread_([this, &host, progress = std::move(progress), scan_id] {
          std::unique_lock lock(mutex_);
          // wait_for with a predicate returns false only on a timeout while ended_ is still false,
          // so each 750 ms timeout emits once and a spurious wake simply waits again.
          while (!wake_.wait_for(lock, kProgressInterval, [this] { return ended_; })) {
            // The lock is released during emit so the destructor can set ended_ without waiting on
            // the host.
            lock.unlock();
            host.emit("scan-progress",
                      Json{{"progress", progress->to_json()}, {"scanId", scan_id}});
            lock.lock();
          }
        }) {}

  ~ProgressReporter() {
    {
      std::lock_guard lock(mutex_);
      // Setting ended_ under the mutex means the thread cannot miss the wake between testing the
      // predicate and sleeping; join then waits out any emit already in flight.
      ended_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  bool ended_ = false;  // guarded by mutex_
  std::thread thread_;  // last: starts once the members above exist
};

void run_scan(ScanState& state, HostServices& host, std::vector<std::string> roots, bool full,
              bool by_ai, std::uint64_t scan_id, std::shared_ptr<ScanProgress> progress,
              WalkPolicy policy, RecordSink records) {
  if (policy.background) platform::enter_background_mode();
  const auto started = Clock::now();
  {
    std::lock_guard lock(state.last_scan_mutex);
    state.last_scan.reset();
  }
  {
    std::lock_guard lock(state.dir_sizes_mutex);
    ++state.dir_sizes_generation;
    state.dir_sizes.clear();
  }
  {
    std::lock_guard lock(state.big_files_mutex);
    state.big_files.clear();
  }
  // A full scan gets an empty baseline, so nothing can be reused; the walk and state.baseline
  // share the same immutable table.
  auto baseline = std::make_shared<const BaselineTable>(full ? BaselineTable{} : load_baseline());
  {
    std::lock_guard lock(state.baseline_mutex);
    state.baseline = baseline;
  }
  {
    std::lock_guard lock(state.file_identities_mutex);
    state.file_identities.clear();
  }

  WalkRequest request;
  request.roots = roots;
  request.use_baseline = !full;
  request.one_root_per_pass = by_ai;
  // `progress` is held by this function's shared_ptr for the whole walk, so it outlives the walk's
  // use of its roots.
  for (RootProgress& root : progress->roots()) request.root_progress.push_back(&root);

  WalkResult result;
  {
    // The reporter lives only across the walk; its destructor stops and joins its thread, so no
    // scan-progress follows scan-finished.
    ProgressReporter reporter(host, progress, scan_id);
    if (!records) {
      records = [&host](std::vector<ScanEntry>&& batch) {
        host.emit("scan-batch", to_json(batch));
      };
    }
    result = walk(state, request, records, policy);
  }

  std::string message = "扫描已停止";
  if (result.completed) {
    // An aggregated result is not saved, so the baseline loaded at the start stays both on disk
    // and in state.baseline.
    if (!result.aggregated) {
      save_baseline(result.new_baseline);
      auto saved = std::make_shared<const BaselineTable>(std::move(result.new_baseline));
      std::lock_guard lock(state.baseline_mutex);
      state.baseline = std::move(saved);
    }
    LastScan last;
    for (const std::string& root : roots)
      last.roots.push_back(platform::native_path_style().key(root));
    last.time = Clock::now();
    // The scan counts as fresh only when no directory was taken over from the baseline.
    last.fresh = result.reused == 0;
    last.aggregated = result.aggregated;
    {
      std::lock_guard lock(state.last_scan_mutex);
      state.last_scan = std::move(last);
    }
    const std::chrono::duration<double> seconds = Clock::now() - started;
    message = completion_message(seconds.count(), result.reused, result.aggregated);
  }
  progress->freeze();

  // Emitted under the lock: whoever sees scanning false also sees the final status.
  std::lock_guard lock(state.control_mutex);
  state.control.scanning = false;
  state.control.status = result.completed ? "completed" : "stopped";
  host.emit("scan-finished", message);
}

}  // namespace

Expected<std::vector<std::string>> normalize_roots(const std::vector<std::string>& roots) {
  using Result = Expected<std::vector<std::string>>;
  // An empty list is refused before anything is checked.
  if (roots.empty()) return Result::failure("未指定扫描范围");
  const platform::PathStyle& style = platform::native_path_style();
  std::vector<std::string> normalized;
  for (const std::string& root : roots) {
    std::string path = style.normalize_scan_root(root);
    // Stops at the first root that is not a local drive path or not an existing directory, and
    // names its normalised form in the error.
    if (!style.is_local_drive_path(path) || !platform::directory_info(path, true)) {
      return Result::failure("目录不存在或不是绝对路径：" + path);
    }
    normalized.push_back(std::move(path));
  }
  return normalized;
}

Expected<std::uint64_t> start_scan(ScanState& state, HostServices& host,
                                   const std::vector<std::string>& roots, bool full, bool by_ai,
                                   const WalkPolicy& policy, RecordSink records) {
  auto normalized = normalize_roots(roots);
  if (!normalized) return Expected<std::uint64_t>::failure(normalized.error());
  auto progress = std::make_shared<ScanProgress>(*normalized);

  std::uint64_t scan_id = 0;
  std::optional<std::string> previous_status;
  std::shared_ptr<ScanProgress> previous_progress;
  {
    std::lock_guard lock(state.control_mutex);
    // The test and the claim of the scanning flag share one lock, so two starts cannot both pass.
    if (state.control.scanning || state.control.refreshing) {
      return Expected<std::uint64_t>::failure("已有扫描在进行，请等当前扫描结束");
    }
    state.stop = false;
    state.control.scanning = true;
    scan_id = ++state.control.scan_counter;
    // The earlier status and progress are kept so that a failed thread start can restore them.
    previous_status = std::exchange(state.control.status, "running");
    previous_progress = std::exchange(state.control.progress, progress);
  }
  // The thread waits for scan-started to go out first, so the page sees it before any
  // record; when no thread can be had, nothing was announced and the scan is undone.
  Json started{{"byAi", by_ai}, {"full", full}, {"roots", *normalized}, {"scanId", scan_id}};
  // The thread blocks on this promise until scan-started has been emitted below, so no record
  // reaches the page before it.
  auto announced = std::make_shared<std::promise<void>>();
  const std::string refused =
      start_detached_thread([&state, &host, roots = std::move(*normalized), full, by_ai, scan_id,
                             progress = std::move(progress), policy, records = std::move(records),
                             go = announced->get_future().share()]() mutable {
        go.wait();
        run_scan(state, host, std::move(roots), full, by_ai, scan_id, std::move(progress), policy,
                 std::move(records));
      });
  // An empty text means the thread started; otherwise the scanning claim is undone and nothing has
  // been announced.
  if (!refused.empty()) {
    std::lock_guard lock(state.control_mutex);
    state.control.scanning = false;
    state.control.status = std::move(previous_status);
    state.control.progress = std::move(previous_progress);
    return Expected<std::uint64_t>::failure("无法启动扫描：" + refused);
  }
  host.emit("scan-started", started);
  announced->set_value();
  return scan_id;
}

void stop_scan(ScanState& state) {
  // Only the refresh queue needs control_mutex, so the stop flag is set before taking the lock.
  state.stop = true;
  std::lock_guard lock(state.control_mutex);
  state.control.refresh_queue.clear();
}

void register_scan_commands(Dispatcher& dispatcher, HostServices& host, ScanState& state) {
  dispatcher.handle("scan_start", [&host, &state](const CommandArgs& args) {
    // The page's command passes by_ai false with the default policy and sink, so its records
    // always go out as scan-batch events.
    auto started = start_scan(state, host, args.strings("roots"), args.boolean("full"), false);
    return started ? Reply::ok() : Reply::error(started.error());
  });
  dispatcher.handle("scan_stop", [&state](const CommandArgs&) {
    stop_scan(state);
    return Reply::ok();
  });
  dispatcher.handle("scan_status", [&state](const CommandArgs&) {
    std::lock_guard lock(state.control_mutex);
    return Reply::ok(state.control.scanning);
  });
}

}  // namespace vastmere::scan
