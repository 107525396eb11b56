/*
 * Rate-limits change reports per file path: written and closed either answer true to report at
 * once or record a due time in files_ and push it onto the due_ heap, and take_due later hands out
 * the paths whose time has come. A file's own due field decides; a heap entry whose time no longer
 * matches it is stale and skipped, so hold_until can push a new entry without removing older ones.
 */
#include "platform/posix/file_write_throttle.h"

#include <algorithm>

namespace vastmere::platform {

// Returns true so that closed can hand its result straight back; clearing due turns any heap entry
// still queued for the file stale.
bool FileWriteThrottle::report_now(File& file, Clock::time_point now) {
  file.reported = now;
  file.due.reset();
  return true;
}

void FileWriteThrottle::hold_until(const std::string& path, File& file, Clock::time_point due) {
  // A hold already owed at an earlier time stays, since the later due would only delay the report.
  if (file.due && *file.due <= due) return;
  file.due = due;
  due_.emplace(due, path);
}

FileWriteThrottle::File* FileWriteThrottle::track(const std::string& path, Clock::time_point now) {
  auto it = files_.find(path);
  if (it != files_.end()) return &it->second;
  // Pruning runs only when the table is full, so a new path costs a prune at most then.
  if (files_.size() >= kMaxFiles) prune(now);
  if (files_.size() >= kMaxFiles) return nullptr;
  return &files_.emplace(path, File{}).first->second;
}

bool FileWriteThrottle::written(const std::string& path, Clock::time_point now) {
  File* tracked = track(path, now);
  if (!tracked) return true;
  File& file = *tracked;
  if (file.due) return false;  // a report is owed already
  Clock::time_point due = now + kSettle;
  // E.g. reported at 0.5 s and written at 0.6 s: due is max(0.7, 1.5) = 1.5 s, one interval after
  // the last report.
  if (file.reported) due = std::max(due, *file.reported + kInterval);
  hold_until(path, file, due);
  return false;
}

bool FileWriteThrottle::closed(const std::string& path, Clock::time_point now) {
  File* tracked = track(path, now);
  if (!tracked) return true;
  File& file = *tracked;
  // E.g. reported at 0.2 s and closed at 0.7 s: the report is held until 1.2 s instead.
  if (!file.reported || now - *file.reported >= kInterval) return report_now(file, now);
  hold_until(path, file, *file.reported + kInterval);
  return false;
}

void FileWriteThrottle::forget(const std::string& path) { files_.erase(path); }

std::vector<std::string> FileWriteThrottle::take_due(Clock::time_point now) {
  std::vector<std::string> out;
  while (!due_.empty() && due_.top().first <= now) {
    DueEntry entry = due_.top();
    due_.pop();
    auto it = files_.find(entry.second);
    if (it == files_.end() || it->second.due != entry.first) continue;  // stale
    report_now(it->second, now);
    out.push_back(std::move(entry.second));
  }
  if (now - last_prune_ >= kInterval) prune(now);
  return out;
}

std::optional<FileWriteThrottle::Clock::time_point> FileWriteThrottle::next_due() const {
  if (due_.empty()) return std::nullopt;
  return due_.top().first;
}

void FileWriteThrottle::prune(Clock::time_point now) {
  last_prune_ = now;
  std::erase_if(files_, [now](const auto& item) {
    const File& file = item.second;
    return !file.due && (!file.reported || now - *file.reported >= kInterval);
  });
  // Stale entries of files that are gone would otherwise wake the thread for nothing.
  if (due_.size() > 2 * files_.size() + 64) {
    // Keeps only entries that still match their file's due and rebuilds the heap from them; with
    // 10 files this runs once more than 84 entries are queued.
    std::vector<DueEntry> live;
    while (!due_.empty()) {
      DueEntry entry = due_.top();
      due_.pop();
      auto it = files_.find(entry.second);
      if (it != files_.end() && it->second.due == entry.first) live.push_back(std::move(entry));
    }
    due_ = decltype(due_)(std::greater<>(), std::move(live));
  }
}

}  // namespace vastmere::platform
