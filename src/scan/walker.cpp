// The walk is a queue of directory tasks shared by a small pool of workers. A worker takes
// the task at the front, lists the directory, pushes each subdirectory back to the front
// (so the walk goes depth first and subtrees finish early) and adds up the files. A
// directory is finished by whichever thread brings its pending count to zero: the one
// that ends its listing or the one that finishes its last subdirectory; finishing then
// climbs towards the root on that thread.
//
// Once a detail budget runs out, new subdirectories are no longer queued but measured in
// place ("summarized"): their totals still count, and the largest of them are reported
// after the walk. Below the depth budget the same happens without any report: the
// directory where detail stops carries its whole subtree and is marked summarized.
// Summarizing walks a subtree without recursion and with few open descriptors, each
// directory opened relative to its parent, so neither depth nor path length limits it.
//
// Nobody reads `dir_sizes` while a walk runs unless the walk itself may meet a directory
// finished before (roots that may overlap, a refresh into a scan's table): then finished
// directories go in one by one, else each worker keeps them and they go in together when
// the pass ends, into a table sized once. Each worker also keeps its rows of the new
// baseline and sorts them when it ends, in parallel with the others; the walk merges the
// sorted runs, so the rows are in the file's order without a table or a sort at the end.
//
// Totals count as du does: files, every directory's own size, links' own size (never their
// targets), each multi-link file once. An incremental walk takes a directory over from the
// baseline only when nothing below it changed either (scan/reuse_check.h), and then keeps
// the rows below it for the next walk.
#include "scan/walker.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "core/thread_start.h"
#include "platform/directory_tree.h"
#include "platform/file_system.h"
#include "platform/system.h"
#include "scan/pacing.h"
#include "scan/reuse_check.h"

namespace vastmere::scan {
namespace {

using namespace std::chrono_literals;
using platform::EntryInfo;
using platform::EntryKind;

constexpr unsigned kPaceTicks = 32;
constexpr auto kPaceWindow = 8ms;
constexpr std::uint64_t kProgressPendingBytes = 16'777'215;
constexpr std::uint64_t kProgressEveryEntries = 2000;
constexpr auto kProgressInterval = 250ms;
constexpr std::size_t kBatchRecords = 256;
constexpr auto kBatchInterval = 500ms;
constexpr auto kIdleWait = 50ms;
constexpr std::uint64_t kAccurateSize = 1'048'576;  // files this big cost a second tick
constexpr std::size_t kBigFilesPerDirectory = 200;
constexpr std::size_t kTopPathMax = 4096;
constexpr unsigned kMinWorkers = 4;
constexpr unsigned kMaxWorkers = 8;

// After 32 steps or 8 ms of work, lets the walk's governor decide whether to sleep 8 ms,
// so a walk leaves the machine to others while they need it. One per thread.
class Pacer {
 public:
  Pacer(bool enabled, PaceGovernor& governor)
      : enabled_(enabled), governor_(governor), last_sleep_(Clock::now()) {}

  void tick() {
    if (!enabled_) return;
    // The clock is read every 8th step only: per entry it would cost more than the entry.
    if (++ticks_ < kPaceTicks && (ticks_ % 8 != 0 || Clock::now() - last_sleep_ < kPaceWindow)) {
      return;
    }
    governor_.pause();
    ticks_ = 0;
    last_sleep_ = Clock::now();
  }

 private:
  const bool enabled_;
  PaceGovernor& governor_;
  unsigned ticks_ = 0;
  Clock::time_point last_sleep_;
};

// What one listing counted, handed to the shared root counters in bulk so that the workers
// do not fight over their cache line for every file. Bytes include what directories and
// links take themselves; only files count as files.
struct Counted {
  std::uint64_t bytes = 0;
  std::uint64_t allocated = 0;
  std::uint64_t files = 0;

  void add(std::uint64_t size, std::uint64_t al) {
    bytes += size;
    allocated += al;
  }

  void flush(RootProgress* progress) {
    if (progress != nullptr && (bytes != 0 || allocated != 0 || files != 0)) {
      progress->bytes_scanned.fetch_add(bytes, std::memory_order_relaxed);
      progress->allocated_bytes.fetch_add(allocated, std::memory_order_relaxed);
      progress->files_visited.fetch_add(files, std::memory_order_relaxed);
    }
    *this = {};
  }
};

// What one worker thread keeps to itself: its pacer, and the directories it finished that
// are not yet in the shared tables. Inserting them one by one under the tables' locks made
// the workers queue up behind each other, above all while a table grew.
struct Worker {
  Worker(bool paced, PaceGovernor& governor) : pacer(paced, governor) {}
  Pacer pacer;
  std::vector<std::pair<std::string, DirTotals>> finished;  // for dir_sizes
  BaselineTable::Rows rows;                                 // for the new baseline
};

struct Measured {
  std::uint64_t size = 0;
  std::uint64_t al = 0;
  bool dup = false;
  bool cloud = false;
};

// One directory waiting for or under measurement. Shared by its subdirectories' tasks,
// which add to its totals and count down `pending` when they finish.
struct DirTask {
  std::string path;
  std::string root_parent;  // the parent path of a root; a subdirectory uses its parent's
  std::size_t name_pos = 0;
  std::shared_ptr<DirTask> parent_task;
  RootProgress* root_progress = nullptr;
  unsigned depth_left = 0;

  // Written by the thread that takes the task up, before its own pending count is
  // released; read by whichever thread finishes it.
  std::string key;
  std::uint64_t mtime_ms = 0;
  std::uint64_t volume = 0;
  bool denied = false;
  bool detail_stopped = false;  // subdirectories below the depth budget were measured
  // An entry with several names was listed: which name counts its data depends on what
  // else the walk meets, so the directory's totals hold only for this walk.
  bool holds_shared = false;

  // 1 for the directory's own listing plus 1 per unfinished subdirectory task.
  std::atomic<std::uint32_t> pending{1};
  // Running totals; they start with what the directory takes itself.
  std::atomic<std::uint64_t> size{0};
  std::atomic<std::uint64_t> al{0};

  bool is_root() const { return parent_task == nullptr; }
  std::string_view name() const { return std::string_view(path).substr(name_pos); }
  const std::string& parent_path() const {
    return parent_task != nullptr ? parent_task->path : root_parent;
  }
};

struct Summary {
  std::uint64_t size = 0;
  std::uint64_t al = 0;
  bool denied = false;  // an unreadable directory was met below
  std::optional<ScanEntry> largest;
};

struct TopEntry {
  ScanEntry record;
  std::optional<ScanEntry> largest;
};

unsigned worker_count(const WalkPolicy& policy) {
  if (policy.workers != 0) return policy.workers;
  return std::clamp(std::thread::hardware_concurrency(), kMinWorkers, kMaxWorkers);
}

class Walk {
 public:
  Walk(ScanState& state, const WalkRequest& request, const RecordSink& sink,
       const WalkPolicy& policy, const WalkLimits& limits)
      : state_(state),
        request_(request),
        sink_(sink),
        policy_(policy),
        limits_(limits),
        style_(platform::native_path_style()),
        names_(policy.names != nullptr ? *policy.names : platform::native_path_style()),
        separator_(style_.separator()),
        used_count_(request.used_count),
        used_bytes_(request.used_bytes),
        governor_(state.full_speed) {
    {
      // Only an earlier walk or an overlapping root can have finished a directory already;
      // a lone root on an empty table need not look each directory up.
      std::lock_guard lock(state.dir_sizes_mutex);
      check_finished_ = !state.dir_sizes.empty() || request.roots.size() > 1;
    }
    if (request.use_baseline) {
      std::shared_ptr<const BaselineTable> baseline;
      {
        std::lock_guard lock(state.baseline_mutex);
        baseline = state.baseline;
      }
      if (baseline != nullptr && !baseline->empty())
        reuse_.emplace(std::move(baseline), separator_);
    }
  }

  WalkResult run();

 private:
  void run_workers();
  void work();
  void take_tasks(Worker& worker);
  void process(const std::shared_ptr<DirTask>& task, Worker& worker);
  void list(const std::shared_ptr<DirTask>& task, Worker& worker);
  class SubtreeMeasure;
  Summary summarize(const std::string& path, const EntryInfo& listed, bool with_largest_child,
                    RootProgress* progress, std::uint64_t volume, Pacer& pacer);
  bool take_over(DirTask& d, Worker& worker);
  // kAgain: the directory was finished before, by another root or walk of this scan.
  enum class Finish { kFirst, kAgain };
  void finish(DirTask* task, std::uint64_t size, std::uint64_t al, Finish visit, Worker& worker);
  void publish_finished(Worker& worker);
  void publish_kept_finished();
  Measured measure(const EntryInfo& info, const std::shared_ptr<const std::string>& counted_in);
  void push_front(std::shared_ptr<DirTask> task);
  bool reserve(std::uint64_t max_records, std::uint64_t max_bytes, std::uint64_t bytes);
  void offer_top(TopEntry entry);
  bool emit_final(const ScanEntry& record);
  std::optional<DirTotals> finished_totals(const std::string& key);
  void add_record(ScanEntry record);
  void flush_records();
  void deliver(std::uint64_t ticket, std::vector<ScanEntry> batch);

  void join(const std::string& parent, std::string_view name, std::string& out) const {
    out.assign(parent);
    if (out.empty() || out.back() != separator_) out.push_back(separator_);
    out.append(name);
  }
  bool stopped() const { return state_.stop.load(std::memory_order_relaxed); }
  bool aggregated() const { return aggregated_.load(std::memory_order_relaxed); }

  // Constant after construction.
  ScanState& state_;
  const WalkRequest& request_;
  const RecordSink& sink_;
  const WalkPolicy& policy_;
  const WalkLimits& limits_;
  const platform::PathStyle& style_;
  const platform::PathStyle& names_;
  const char separator_;
  std::optional<ReuseCheck> reuse_;  // none: nothing is reused
  bool check_finished_ = true;

  std::mutex queue_mutex_;
  std::condition_variable queue_wake_;
  std::deque<std::shared_ptr<DirTask>> queue_;  // guarded by queue_mutex_
  unsigned active_ = 0;                         // guarded by queue_mutex_

  std::mutex records_mutex_;
  std::vector<ScanEntry> records_;  // guarded by records_mutex_
  Clock::time_point last_batch_;    // guarded by records_mutex_
  std::uint64_t next_ticket_ = 0;   // guarded by records_mutex_
  // Batches leave in the order they were cut, so a directory's result never overtakes
  // its own progress records.
  std::mutex sink_mutex_;
  std::condition_variable sink_turn_;
  std::uint64_t serving_ = 0;  // guarded by sink_mutex_

  std::mutex budget_mutex_;
  std::uint64_t used_count_;  // guarded by budget_mutex_
  std::uint64_t used_bytes_;  // guarded by budget_mutex_
  std::atomic<bool> aggregated_{false};

  std::mutex top_mutex_;
  std::vector<TopEntry> top_;  // guarded by top_mutex_

  std::mutex kept_finished_mutex_;
  // Workers' finished directories not yet in dir_sizes; guarded by kept_finished_mutex_.
  std::vector<std::vector<std::pair<std::string, DirTotals>>> kept_finished_;

  std::mutex new_baseline_mutex_;
  std::vector<BaselineTable::Rows> new_baseline_;  // sorted runs; guarded by new_baseline_mutex_

  std::atomic<std::size_t> unfinished_roots_{0};
  std::atomic<std::uint64_t> reused_{0};

  PaceGovernor governor_;  // when the workers' pacers sleep
};

WalkResult Walk::run() {
  last_batch_ = Clock::now();
  if (used_count_ > limits_.final_records || used_bytes_ > limits_.final_bytes) {
    aggregated_ = true;
  }

  std::vector<std::vector<std::size_t>> passes;
  for (std::size_t i = 0; i < request_.roots.size(); ++i) {
    if (request_.one_root_per_pass || passes.empty()) passes.emplace_back();
    passes.back().push_back(i);
  }

  // Filling dir_sizes with what the workers kept and merging their baseline rows are a few
  // milliseconds each with the machine otherwise idle: the two run side by side.
  std::optional<std::thread> publishing;
  const auto published = [&publishing] {
    if (publishing) publishing->join();
    publishing.reset();
  };
  for (const auto& pass : passes) {
    if (stopped()) break;
    published();
    for (std::size_t i : pass) {
      const std::string& root = request_.roots[i];
      if (!aggregated()) reserve(limits_.walk_records, limits_.walk_bytes, root.size());
      auto task = std::make_shared<DirTask>();
      task->path = root;
      // The parent is the path before the last separator, keeping the separator when it
      // is the volume's own ("/a" → "/", "C:\a" → "C:\"); a volume root has none.
      const std::size_t cut = root.rfind(separator_);
      if (cut != std::string::npos && cut + 1 < root.size()) {
        task->root_parent = root.substr(0, cut);
        if (task->root_parent.find(separator_) == std::string::npos) {
          task->root_parent.push_back(separator_);
        }
        task->name_pos = cut + 1;
      }
      task->depth_left = limits_.depth;
      if (i < request_.root_progress.size()) task->root_progress = request_.root_progress[i];
      unfinished_roots_.fetch_add(1);
      std::lock_guard lock(queue_mutex_);
      queue_.push_back(std::move(task));
    }
    run_workers();
    publishing = start_joinable_thread([this] { publish_kept_finished(); });
    if (!publishing) publish_kept_finished();
    flush_records();
  }

  WalkResult result;
  const bool stopped_now = stopped();
  if (!stopped_now) {
    // The largest summarized subtrees first, then the largest child of each that made it.
    std::vector<TopEntry> top;
    {
      std::lock_guard lock(top_mutex_);
      top.swap(top_);
    }
    const auto larger = [](const auto& a, const auto& b) { return a.size > b.size; };
    std::stable_sort(top.begin(), top.end(), [&](const TopEntry& a, const TopEntry& b) {
      return larger(a.record, b.record);
    });
    std::vector<ScanEntry> children;
    for (TopEntry& entry : top) {
      if (emit_final(entry.record) && entry.largest) children.push_back(std::move(*entry.largest));
    }
    std::stable_sort(children.begin(), children.end(), larger);
    for (const ScanEntry& child : children) emit_final(child);
    flush_records();
  }

  {
    std::lock_guard lock(queue_mutex_);
    queue_.clear();  // tasks a stop left behind
  }
  result.completed = !stopped_now && !stopped() && unfinished_roots_.load() == 0;
  result.aggregated = aggregated();
  result.reused = reused_.load();
  {
    std::lock_guard lock(new_baseline_mutex_);
    result.new_baseline = BaselineTable::from_sorted_runs(std::move(new_baseline_));
  }
  published();
  return result;
}

void Walk::run_workers() {
  const unsigned count = worker_count(policy_);
  std::vector<std::thread> workers;
  workers.reserve(count);
  for (unsigned i = 0; i < count; ++i) {
    if (auto started = start_joinable_thread([this] { work(); })) {
      workers.push_back(std::move(*started));
    }
  }
  // Out of threads: the walk goes on with those it has, or on this one.
  if (workers.empty()) work();
  for (std::thread& worker : workers) worker.join();
}

void Walk::work() {
  if (policy_.background) platform::enter_background_mode();
  Worker worker(policy_.paced, governor_);
  take_tasks(worker);
  if (check_finished_) {
    publish_finished(worker);
  } else if (!worker.finished.empty()) {
    std::lock_guard lock(kept_finished_mutex_);
    kept_finished_.push_back(std::move(worker.finished));
  }
  std::sort(worker.rows.begin(), worker.rows.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  std::lock_guard lock(new_baseline_mutex_);
  new_baseline_.push_back(std::move(worker.rows));
}

void Walk::take_tasks(Worker& worker) {
  std::unique_lock lock(queue_mutex_);
  for (;;) {
    if (stopped()) return;
    if (!queue_.empty()) {
      std::shared_ptr<DirTask> task = std::move(queue_.front());
      queue_.pop_front();
      ++active_;
      lock.unlock();
      process(task, worker);
      task.reset();
      lock.lock();
      if (--active_ == 0) queue_wake_.notify_all();
      continue;
    }
    // Nothing queued and nobody left who could queue more: the pass is over.
    if (active_ == 0) return;
    queue_wake_.wait_for(lock, kIdleWait);
  }
}

void Walk::push_front(std::shared_ptr<DirTask> task) {
  {
    std::lock_guard lock(queue_mutex_);
    queue_.push_front(std::move(task));
  }
  queue_wake_.notify_one();
}

void Walk::process(const std::shared_ptr<DirTask>& task, Worker& worker) {
  DirTask& d = *task;
  worker.pacer.tick();
  if (d.root_progress != nullptr) {
    d.root_progress->directories_visited.fetch_add(1, std::memory_order_relaxed);
    if (d.is_root()) d.root_progress->started = true;
  }
  d.key = style_.key(d.path);
  // A subdirectory's time, volume and own size come from its parent's listing; a root is
  // read here, following a link since the caller named it.
  if (d.is_root()) {
    auto info = platform::directory_info(d.path, true);
    if (!info) {
      d.denied = true;
      finish(&d, 0, 0, Finish::kFirst, worker);
      return;
    }
    d.mtime_ms = info->mtime_ms;
    d.volume = info->volume;
    d.size = info->size;
    d.al = info->allocated;
  }

  // Already finished by an earlier root of this walk or an earlier walk of the same scan.
  if (auto known = check_finished_ ? finished_totals(d.key) : std::nullopt) {
    if (d.root_progress != nullptr) {
      d.root_progress->bytes_scanned.fetch_add(known->size, std::memory_order_relaxed);
      d.root_progress->allocated_bytes.fetch_add(known->al, std::memory_order_relaxed);
    }
    finish(&d, known->size, known->al, Finish::kAgain, worker);
    return;
  }
  if (reuse_ && take_over(d, worker)) return;

  if (reuse_) {
    // The page keeps what it drew of an incremental scan's roots: this record tells it that
    // the directory is listed anew, so that what is no longer there can go.
    add_record(ScanEntry{.path = d.path,
                         .parent = d.parent_path(),
                         .name = std::string(d.name()),
                         .size = d.size.load(),
                         .al = d.al.load()});
  }
  list(task, worker);
  if (stopped()) return;  // never finished: its totals are incomplete
  if (d.pending.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    finish(&d, d.size.load(), d.al.load(), Finish::kFirst, worker);
  }
}

// Nothing below an unchanged directory is listed: its totals and the rows of everything
// below it come over from the baseline, so the next walk can check them again.
bool Walk::take_over(DirTask& d, Worker& worker) {
  const auto reusable = reuse_->check(d.key, d.mtime_ms, d.volume);
  if (!reusable) return false;
  if (d.root_progress != nullptr) {
    d.root_progress->bytes_scanned.fetch_add(reusable->row.size, std::memory_order_relaxed);
    d.root_progress->allocated_bytes.fetch_add(reusable->row.al, std::memory_order_relaxed);
  }
  reused_.fetch_add(1, std::memory_order_relaxed);
  worker.rows.insert(worker.rows.end(), reusable->below.begin(), reusable->below.end());
  finish(&d, reusable->row.size, reusable->row.al, Finish::kFirst, worker);
  return true;
}

void Walk::list(const std::shared_ptr<DirTask>& task, Worker& worker) {
  DirTask& d = *task;
  Pacer& pacer = worker.pacer;
  Counted counted;
  counted.add(d.size.load(), d.al.load());  // what the directory takes itself
  auto opened = platform::list_directory(d.path, d.is_root(), d.volume);
  if (!opened) {
    d.denied = true;
    counted.flush(d.root_progress);
    return;
  }
  platform::DirectoryListing& listing = **opened;

  std::string child;
  child.reserve(d.path.size() + 64);
  std::uint64_t pending_size = 0, pending_al = 0, entries = 0;
  unsigned large_files = 0;
  std::shared_ptr<const std::string> counted_in;  // d's key, once a multi-link entry needs it
  Clock::time_point timer = Clock::now();
  std::string_view name;
  EntryInfo info;
  while (listing.next(name, info)) {
    if (stopped()) break;
    pacer.tick();
    switch (info.kind) {
      case EntryKind::kMountPoint:
        break;  // another volume: never entered, nothing counted

      case EntryKind::kLink: {
        // Never followed: only what the link takes itself counts.
        if (info.multi_link) d.holds_shared = true;
        if (info.multi_link && !counted_in) counted_in = std::make_shared<const std::string>(d.key);
        const Measured link = measure(info, counted_in);
        counted.add(link.size, link.al);
        pending_size += link.size;
        pending_al += link.al;
        break;
      }

      case EntryKind::kDirectory: {
        if (names_.is_reserved_directory_name(name)) break;
        join(d.path, name, child);
        if (d.depth_left == 0) {
          // Below the depth budget: counted in full, reported only through D's totals.
          const Summary summary = summarize(child, info, false, d.root_progress, d.volume, pacer);
          pending_size += summary.size;
          pending_al += summary.al;
          if (summary.denied) d.denied = true;
          d.detail_stopped = true;
          break;
        }
        if (!aggregated() && reserve(limits_.walk_records, limits_.walk_bytes, child.size())) {
          auto sub = std::make_shared<DirTask>();
          sub->path = child;
          sub->name_pos = child.size() - name.size();
          sub->parent_task = task;
          sub->root_progress = d.root_progress;
          sub->depth_left = d.depth_left - 1;
          sub->mtime_ms = info.mtime_ms;
          sub->volume = d.volume;
          sub->size.store(info.size, std::memory_order_relaxed);
          sub->al.store(info.allocated, std::memory_order_relaxed);
          d.pending.fetch_add(1, std::memory_order_relaxed);
          push_front(std::move(sub));
          break;
        }
        // The largest child is reported only where the depth budget still allows records.
        Summary summary =
            summarize(child, info, d.depth_left >= 2, d.root_progress, d.volume, pacer);
        pending_size += summary.size;
        pending_al += summary.al;
        if (summary.denied) d.denied = true;
        if (summary.size >= limits_.summarized_min && !stopped() && child.size() <= kTopPathMax) {
          offer_top(TopEntry{ScanEntry{.path = child,
                                       .parent = d.path,
                                       .name = std::string(name),
                                       .size = summary.size,
                                       .al = summary.al,
                                       .done = true,
                                       .denied = summary.denied,
                                       .summarized = true},
                             std::move(summary.largest)});
        }
        break;
      }

      case EntryKind::kFile: {
        if (info.size >= kAccurateSize) pacer.tick();
        if (info.multi_link) d.holds_shared = true;
        if (info.multi_link && !counted_in) counted_in = std::make_shared<const std::string>(d.key);
        const Measured file = measure(info, counted_in);
        counted.add(file.size, file.al);
        ++counted.files;
        // The threshold looks at the listed size, so a second link still gets its
        // record, with nothing counted in it.
        if (info.size >= limits_.large_file && large_files < limits_.large_files_per_listing &&
            !aggregated()) {
          if (reserve(limits_.walk_records, limits_.walk_bytes, d.path.size() + 1 + name.size())) {
            {
              std::lock_guard lock(state_.big_files_mutex);
              auto& listed = state_.big_files[d.key];
              if (listed.size() < kBigFilesPerDirectory) {
                listed.push_back(BigFile{std::string(name), file.size, file.al});
              }
            }
            join(d.path, name, child);
            add_record(ScanEntry{.path = child,
                                 .parent = d.path,
                                 .name = std::string(name),
                                 .size = file.size,
                                 .al = file.al,
                                 .done = true,
                                 .file = true,
                                 .dup = file.dup,
                                 .cloud = file.cloud});
            ++large_files;
          }
        }
        pending_size += file.size;
        pending_al += file.al;
        break;
      }
    }

    ++entries;
    // The clock is read every 16th entry only: cheap as it is, it costs more than the rest
    // of an entry's own work.
    if (pending_size > kProgressPendingBytes || entries % kProgressEveryEntries == 0 ||
        (pending_size > 0 && entries % 16 == 0 && Clock::now() - timer >= kProgressInterval)) {
      const std::uint64_t size = d.size.fetch_add(pending_size) + pending_size;
      const std::uint64_t al = d.al.fetch_add(pending_al) + pending_al;
      pending_size = pending_al = 0;
      counted.flush(d.root_progress);
      add_record(ScanEntry{.path = d.path,
                           .parent = d.parent_path(),
                           .name = std::string(d.name()),
                           .size = size,
                           .al = al});
      timer = Clock::now();
    }
  }
  d.size.fetch_add(pending_size);
  d.al.fetch_add(pending_al);
  counted.flush(d.root_progress);
}

// Adds up a subtree for Walk::summarize: what every directory below takes itself and what
// it holds, with the same pacing, measuring and root counters as the walk's own listings.
class Walk::SubtreeMeasure final : public platform::SubtreeVisitor {
 public:
  SubtreeMeasure(Walk& walk, const std::string& path, const EntryInfo& listed,
                 bool with_largest_child, RootProgress* progress, Pacer& pacer)
      : walk_(walk),
        top_(listed),
        with_largest_child_(with_largest_child),
        progress_(progress),
        pacer_(pacer),
        path_(path) {}

  Summary summary() {
    counted_.flush(progress_);
    return std::move(out_);
  }

  bool stopped() override { return walk_.stopped(); }

  void enter(std::string_view name, const EntryInfo* listed) override {
    if (progress_ != nullptr) {
      progress_->directories_visited.fetch_add(1, std::memory_order_relaxed);
    }
    if (!levels_.empty()) {
      if (path_.back() != walk_.separator_) path_.push_back(walk_.separator_);
      path_.append(name);
    }
    Level& level = levels_.emplace_back();
    level.path_length = path_.size();
    const EntryInfo& own = listed != nullptr ? *listed : top_;
    level.size = own.size;
    level.al = own.allocated;
    counted_.add(own.size, own.allocated);
  }

  bool entry(std::string_view name, const EntryInfo& info) override {
    pacer_.tick();
    switch (info.kind) {
      case EntryKind::kDirectory:
        return !walk_.names_.is_reserved_directory_name(name);
      case EntryKind::kMountPoint:
        return false;
      case EntryKind::kLink:
      case EntryKind::kFile:
        break;
    }
    if (info.kind == EntryKind::kFile && info.size >= kAccurateSize) pacer_.tick();
    Level& here = levels_.back();
    if (info.multi_link && !here.counted_in) {
      here.counted_in = std::make_shared<const std::string>(walk_.style_.key(path_));
    }
    const Measured measured = walk_.measure(info, here.counted_in);
    counted_.add(measured.size, measured.al);
    if (info.kind == EntryKind::kFile) ++counted_.files;
    here.size += measured.size;
    here.al += measured.al;
    return false;
  }

  void leave(bool denied) override {
    counted_.flush(progress_);  // the counters move while a large subtree is measured
    Level done = std::move(levels_.back());
    levels_.pop_back();
    done.denied = done.denied || denied;
    if (levels_.empty()) {
      out_.size = done.size;
      out_.al = done.al;
      out_.denied = done.denied;
      return;
    }
    Level& parent = levels_.back();
    parent.size += done.size;
    parent.al += done.al;
    parent.denied = parent.denied || done.denied;
    if (levels_.size() == 1 && with_largest_child_) offer_largest(done);
    path_.resize(parent.path_length);
  }

 private:
  struct Level {
    std::uint64_t size = 0;
    std::uint64_t al = 0;
    bool denied = false;
    std::size_t path_length = 0;                    // of path_ while this directory is open
    std::shared_ptr<const std::string> counted_in;  // its key, once a multi-link entry needs it
  };

  // `child` has just been left, so path_ still names it.
  void offer_largest(const Level& child) {
    if (child.size < walk_.limits_.summarized_min || path_.size() > kTopPathMax ||
        (out_.largest && child.size <= out_.largest->size)) {
      return;
    }
    const std::size_t parent_length = levels_.back().path_length;
    const std::size_t name_start = parent_length + (path_[parent_length] == walk_.separator_);
    out_.largest = ScanEntry{.path = path_,
                             .parent = path_.substr(0, parent_length),
                             .name = path_.substr(name_start),
                             .size = child.size,
                             .al = child.al,
                             .done = true,
                             .denied = child.denied,
                             .summarized = true};
  }

  Walk& walk_;
  const EntryInfo& top_;
  const bool with_largest_child_;
  RootProgress* const progress_;
  Pacer& pacer_;
  std::string path_;           // of the directory entered last and not yet left
  std::vector<Level> levels_;  // the directories entered and not yet left, top first
  Counted counted_;
  Summary out_;
};

Summary Walk::summarize(const std::string& path, const EntryInfo& listed, bool with_largest_child,
                        RootProgress* progress, std::uint64_t volume, Pacer& pacer) {
  SubtreeMeasure measure(*this, path, listed, with_largest_child, progress, pacer);
  platform::walk_subtree(path, volume, measure);
  return measure.summary();
}

void Walk::finish(DirTask* task, std::uint64_t size, std::uint64_t al, Finish visit,
                  Worker& worker) {
  for (;;) {
    // A directory met again keeps the row and table entry of its first visit, which know
    // whether its time can be trusted; an incremental walk still reports it, since the page
    // drops a child of a directory listed anew that goes unreported.
    const bool again = visit == Finish::kAgain;
    if (!again || reuse_) {
      add_record(ScanEntry{.path = task->path,
                           .parent = task->parent_path(),
                           .name = std::string(task->name()),
                           .size = size,
                           .al = al,
                           .done = true,
                           .denied = task->denied,
                           .summarized = task->detail_stopped});
    }
    if (!again) {
      worker.finished.emplace_back(task->key, DirTotals{size, al});
      // Where another root may meet this directory, it must be in the table at once.
      if (check_finished_) publish_finished(worker);
      // A directory whose totals the next walk cannot take over as they are (it could not
      // be read, detail stopped below it, or it holds a name of a multi-link file whose
      // other names may be counted elsewhere) is kept with an unknown time: it and
      // everything above it are listed again next time.
      const bool hidden = task->denied || task->detail_stopped || task->holds_shared;
      worker.rows.emplace_back(std::move(task->key),
                               BaselineRow{size, al, hidden ? 0 : task->mtime_ms});
    }
    DirTask* parent = task->parent_task.get();
    if (parent == nullptr) {
      if (task->root_progress != nullptr) task->root_progress->done = true;
      unfinished_roots_.fetch_sub(1);
      return;
    }
    parent->size.fetch_add(size);
    parent->al.fetch_add(al);
    // After a stop, a directory still open stays unfinished: its totals may lack a part.
    if (stopped()) return;
    if (parent->pending.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    task = parent;
    size = parent->size.load();
    al = parent->al.load();
    visit = Finish::kFirst;
  }
}

void Walk::publish_kept_finished() {
  std::vector<std::vector<std::pair<std::string, DirTotals>>> kept;
  {
    std::lock_guard lock(kept_finished_mutex_);
    kept.swap(kept_finished_);
  }
  std::size_t count = 0;
  for (const auto& part : kept) count += part.size();
  if (count == 0) return;
  std::lock_guard lock(state_.dir_sizes_mutex);
  ++state_.dir_sizes_generation;
  state_.dir_sizes.reserve(state_.dir_sizes.size() + count);
  for (auto& part : kept) {
    for (auto& [key, totals] : part) state_.dir_sizes.insert_or_assign(std::move(key), totals);
  }
}

void Walk::publish_finished(Worker& worker) {
  if (worker.finished.empty()) return;
  {
    std::lock_guard lock(state_.dir_sizes_mutex);
    ++state_.dir_sizes_generation;
    for (auto& [key, totals] : worker.finished) {
      state_.dir_sizes.insert_or_assign(std::move(key), totals);
    }
  }
  worker.finished.clear();
}

Measured Walk::measure(const EntryInfo& info,
                       const std::shared_ptr<const std::string>& counted_in) {
  if (info.cloud) return Measured{info.size, 0, false, true};
  if (info.multi_link) {
    std::lock_guard lock(state_.file_identities_mutex);
    if (!state_.file_identities.try_emplace(info.identity, counted_in).second) {
      return Measured{0, 0, true, false};
    }
  }
  return Measured{info.size, info.allocated, false, false};
}

bool Walk::reserve(std::uint64_t max_records, std::uint64_t max_bytes, std::uint64_t bytes) {
  std::lock_guard lock(budget_mutex_);
  if (used_count_ < max_records && used_bytes_ + bytes <= max_bytes) {
    ++used_count_;
    used_bytes_ += bytes;
    return true;
  }
  aggregated_ = true;
  return false;
}

void Walk::offer_top(TopEntry entry) {
  std::lock_guard lock(top_mutex_);
  if (top_.size() < limits_.top_capacity) {
    top_.push_back(std::move(entry));
    return;
  }
  if (top_.empty()) return;
  auto smallest = std::min_element(top_.begin(), top_.end(), [](const auto& a, const auto& b) {
    return a.record.size < b.record.size;
  });
  if (smallest->record.size < entry.record.size) *smallest = std::move(entry);
}

bool Walk::emit_final(const ScanEntry& record) {
  if (!reserve(limits_.final_records, limits_.final_bytes, record.path.size())) return false;
  {
    std::lock_guard lock(state_.dir_sizes_mutex);
    ++state_.dir_sizes_generation;
    state_.dir_sizes.insert_or_assign(style_.key(record.path), DirTotals{record.size, record.al});
  }
  add_record(record);
  return true;
}

std::optional<DirTotals> Walk::finished_totals(const std::string& key) {
  std::lock_guard lock(state_.dir_sizes_mutex);
  const auto found = state_.dir_sizes.find(key);
  if (found == state_.dir_sizes.end()) return std::nullopt;
  return found->second;
}

void Walk::add_record(ScanEntry record) {
  std::vector<ScanEntry> batch;
  std::uint64_t ticket;
  {
    std::lock_guard lock(records_mutex_);
    records_.push_back(std::move(record));
    const Clock::time_point now = Clock::now();
    if (records_.size() < kBatchRecords && now - last_batch_ < kBatchInterval) return;
    batch.swap(records_);
    records_.reserve(kBatchRecords);
    last_batch_ = now;
    ticket = next_ticket_++;
  }
  deliver(ticket, std::move(batch));
}

void Walk::flush_records() {
  std::vector<ScanEntry> batch;
  std::uint64_t ticket;
  {
    std::lock_guard lock(records_mutex_);
    if (records_.empty()) return;
    batch.swap(records_);
    last_batch_ = Clock::now();
    ticket = next_ticket_++;
  }
  deliver(ticket, std::move(batch));
}

void Walk::deliver(std::uint64_t ticket, std::vector<ScanEntry> batch) {
  std::unique_lock lock(sink_mutex_);
  sink_turn_.wait(lock, [&] { return serving_ == ticket; });
  if (sink_) sink_(std::move(batch));
  ++serving_;
  sink_turn_.notify_all();
}

}  // namespace

WalkResult walk(ScanState& state, const WalkRequest& request, const RecordSink& sink,
                const WalkPolicy& policy, const WalkLimits& limits) {
  Walk walk(state, request, sink, policy, limits);
  return walk.run();
}

}  // namespace vastmere::scan
