#include "shell/recycle.h"

#include "platform/path_style.h"
#include "platform/shell.h"

namespace vastmere::shell {
namespace {

using Clock = RecycleProgress::Clock;

constexpr auto kMessageInterval = std::chrono::milliseconds(150);

// Refused before anything touches the disk.
bool acceptable(const std::string& path) {
  return path.find('\0') == std::string::npos &&
         platform::native_path_style().is_local_drive_path(path) && !platform::trash_refusal(path);
}

std::string refusal_text(const platform::TrashRefusal& refusal) {
  using Reason = platform::TrashRefusal::Reason;
  switch (refusal.reason) {
    case Reason::kSystemDirectory:
      return "不能把系统目录 " + refusal.item + " 移到回收站";
    case Reason::kHomeDirectory:
      return "不能把主目录 " + refusal.item + " 移到回收站";
    case Reason::kMountPoint:
      break;
  }
  return "不能把挂载点 " + refusal.item + " 移到回收站";
}

// Why the call as a whole is refused, or empty. A system tree, the home or a mount point
// among the paths means the page offered what it never should: nothing moves at all.
std::string refused_call(const std::vector<std::string>& paths) {
  const platform::PathStyle& style = platform::native_path_style();
  for (const std::string& path : paths) {
    if (!style.is_local_drive_path(path)) continue;
    if (auto refusal = platform::trash_refusal(path)) return refusal_text(*refusal);
  }
  return {};
}

bool recycle_one(const std::string& path, const ProgressSend& send) {
  if (!acceptable(path)) return false;
  // Nothing there to move (a dangling link is still an item): fails without a message.
  if (!platform::path_exists(path, false)) return false;
  RecycleProgress progress(path, send);
  progress.begin_item(path, Clock::now());
  if (!platform::move_to_trash(path)) return false;
  // The trash takes an item in one step: its whole work is one unit, done.
  progress.update(1, 1, Clock::now());
  return true;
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

void RecycleProgress::send(Clock::time_point now) {
  if (last_sent_ && now - *last_sent_ < kMessageInterval) return;
  send_(Json{{"current", current_}, {"total", total_}, {"done", done_}});
  last_sent_ = now;
}

std::vector<std::string> recycle_paths(const std::vector<std::string>& paths,
                                       const ProgressSend& send) {
  std::vector<std::string> failed;
  for (const std::string& path : paths) {
    if (!recycle_one(path, send)) failed.push_back(path);
  }
  return failed;
}

void register_recycle_command(Dispatcher& dispatcher) {
  dispatcher.handle("recycle_delete", [](const CommandArgs& args) {
    const std::vector<std::string> paths = args.strings("paths");
    if (std::string refused = refused_call(paths); !refused.empty()) return Reply::error(refused);
    const Channel progress = args.channel("progress");
    const auto failed =
        recycle_paths(paths, [&progress](const Json& message) { progress.send(message); });
    return Reply::ok(Json(failed));
  });
}

}  // namespace vastmere::shell
