// Decides when a file that is being written is reported, so that a log filling the disk is
// followed without a notification per write: a file whose writer closes it is reported at
// once, unless it was reported less than a second ago; a file written while open is
// reported a moment after its first write and then at most once a second. Whatever is
// held back is reported when its second is over, so the last change is never lost.
// Belongs to one thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <queue>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vastmere::platform {

class FileWriteThrottle {
 public:
  using Clock = std::chrono::steady_clock;
  // The least time between two reports of one file.
  static constexpr Clock::duration kInterval = std::chrono::seconds(1);
  // How long a first write waits: a writer that closes the file by then is reported once.
  static constexpr Clock::duration kSettle = std::chrono::milliseconds(100);
  // Files tracked at most; beyond that a write is reported at once rather than remembered.
  static constexpr std::size_t kMaxFiles = 65536;

  // Data was written to `path`; true when it is to be reported now.
  bool written(const std::string& path, Clock::time_point now);
  // The writer of `path` closed it after writing; true when it is to be reported now.
  bool closed(const std::string& path, Clock::time_point now);
  // The path is gone (removed or moved away): nothing is owed for it any more.
  void forget(const std::string& path);
  // The paths whose report fell due by `now`, each once, in order of their due time; they
  // count as reported now.
  std::vector<std::string> take_due(Clock::time_point now);
  // When the next held-back report falls due; none while nothing is held back.
  std::optional<Clock::time_point> next_due() const;

 private:
  struct File {
    std::optional<Clock::time_point> reported;  // the last report, if any
    std::optional<Clock::time_point> due;       // a report held back until then
  };
  using DueEntry = std::pair<Clock::time_point, std::string>;

  // The file's entry, made if new; null when the table is full even after pruning.
  File* track(const std::string& path, Clock::time_point now);
  bool report_now(File& file, Clock::time_point now);
  void hold_until(const std::string& path, File& file, Clock::time_point due);
  // Drops files that owe nothing and were not reported within the last interval.
  void prune(Clock::time_point now);

  std::unordered_map<std::string, File> files_;
  // Due times, soonest first; an entry whose file's due differs is stale and skipped.
  std::priority_queue<DueEntry, std::vector<DueEntry>, std::greater<>> due_;
  Clock::time_point last_prune_{};
};

}  // namespace vastmere::platform
