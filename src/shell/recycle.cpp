#include "shell/recycle.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <memory>

#include "core/data_dir.h"
#include "platform/path_style.h"
#include "platform/shell.h"

namespace vastmere::shell {
namespace {

using Clock = RecycleProgress::Clock;

constexpr auto kMessageInterval = std::chrono::milliseconds(150);
// Paths between two looks at the time for a progress message: a list of missing paths
// still shows where it has got to.
constexpr std::size_t kBatch = 256;

// Refused before anything touches the disk.
bool acceptable(const platform::TrashGuard& guard, const std::string& path) {
  return path.find('\0') == std::string::npos &&
         platform::native_path_style().is_local_drive_path(path) && !guard.refusal(path);
}

std::string refusal_text(const platform::TrashRefusal& refusal) {
  using Reason = platform::TrashRefusal::Reason;
  switch (refusal.reason) {
    case Reason::kSystemDirectory:
      return "不能把系统目录 " + refusal.item + " 移到回收站";
    case Reason::kHomeDirectory:
      return "不能把主目录 " + refusal.item + " 移到回收站";
    case Reason::kAboveHome:
      return "不能把包含主目录的目录 " + refusal.item + " 移到回收站";
    case Reason::kDataDirectory:
      return "不能把应用数据目录 " + refusal.item + " 移到回收站";
    case Reason::kAboveDataDirectory:
      return "不能把包含应用数据目录的目录 " + refusal.item + " 移到回收站";
    case Reason::kMountPoint:
      break;
  }
  return "不能把挂载点 " + refusal.item + " 移到回收站";
}

// The data directory the guard keeps, or empty when there is none to keep.
std::string guarded_data_directory() {
  auto directory = data_directory();
  return directory ? *directory : std::string();
}

// Why the call as a whole is refused, or empty. A system tree, the home, the data
// directory, a directory above either, or a mount point among the paths means the page
// offered what it never should: nothing moves at all.
std::string refused_call(const platform::TrashGuard& guard, const std::vector<std::string>& paths) {
  const platform::PathStyle& style = platform::native_path_style();
  for (const std::string& path : paths) {
    if (!style.is_local_drive_path(path)) continue;
    if (auto refusal = guard.refusal(path)) return refusal_text(*refusal);
  }
  return {};
}

std::uint32_t clamped(std::size_t count) {
  return static_cast<std::uint32_t>(
      std::min<std::size_t>(count, std::numeric_limits<std::uint32_t>::max()));
}

bool recycle_one(const platform::TrashGuard& guard, const std::string& path,
                 RecycleProgress& progress, std::uint32_t total, std::uint32_t done) {
  if (!acceptable(guard, path)) return false;
  // Nothing there to move (a dangling link is still an item): fails without a message.
  if (!platform::path_exists(path, false)) return false;
  progress.begin_item(path, Clock::now());
  if (!platform::move_to_trash(path)) return false;
  progress.update(total, done, Clock::now());
  return true;
}

std::vector<std::string> recycle_guarded(const platform::TrashGuard& guard,
                                         const std::vector<std::string>& paths,
                                         const ProgressSend& send,
                                         const std::function<bool()>& stop) {
  std::vector<std::string> failed;
  if (paths.empty()) return failed;
  RecycleProgress progress(paths.front(), send);
  const std::uint32_t total = clamped(paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (stop && stop()) {
      failed.insert(failed.end(), paths.begin() + static_cast<std::ptrdiff_t>(i), paths.end());
      break;
    }
    if (i > 0 && i % kBatch == 0) progress.reach(paths[i - 1], total, clamped(i), Clock::now());
    if (!recycle_one(guard, paths[i], progress, total, clamped(i + 1))) failed.push_back(paths[i]);
  }
  return failed;
}

}  // namespace

void RecycleProgress::begin_item(std::string item, Clock::time_point now) {
  current_ = std::move(item);
  send(now);
}

void RecycleProgress::update(std::uint32_t total, std::uint32_t done, Clock::time_point now) {
  // The first figure of the whole amount goes out at once, however recent the last one.
  if (total != 0 && total_ == 0) last_sent_.reset();
  total_ = total;
  done_ = done;
  send(now);
}

void RecycleProgress::reach(std::string item, std::uint32_t total, std::uint32_t done,
                            Clock::time_point now) {
  current_ = std::move(item);
  update(total, done, now);
}

void RecycleProgress::send(Clock::time_point now) {
  if (last_sent_ && now - *last_sent_ < kMessageInterval) return;
  send_(Json{{"current", current_}, {"total", total_}, {"done", done_}});
  last_sent_ = now;
}

std::vector<std::string> recycle_paths(const std::vector<std::string>& paths,
                                       const ProgressSend& send,
                                       const std::function<bool()>& stop) {
  const platform::TrashGuard guard(guarded_data_directory());
  return recycle_guarded(guard, paths, send, stop);
}

void register_recycle_commands(Dispatcher& dispatcher) {
  // Counts the stops: a call is stopped once the count differs from the one it began with,
  // so a stop reaches every call running then and none started after it.
  auto stops = std::make_shared<std::atomic<std::uint64_t>>(0);
  dispatcher.handle("recycle_delete", [stops](const CommandArgs& args) {
    const std::uint64_t began = stops->load();
    const auto stopped = [stops, began] { return stops->load() != began; };
    const std::vector<std::string> paths = args.strings("paths");
    const platform::TrashGuard guard(guarded_data_directory());
    if (std::string refused = refused_call(guard, paths); !refused.empty()) {
      return Reply::error(refused);
    }
    const Channel progress = args.channel("progress");
    const auto failed = recycle_guarded(
        guard, paths, [&progress](const Json& message) { progress.send(message); }, stopped);
    return Reply::ok(Json(failed));
  });
  dispatcher.handle("recycle_stop", [stops](const CommandArgs&) {
    stops->fetch_add(1);
    return Reply::ok();
  });
}

}  // namespace vastmere::shell
