// recycle_delete: the page's clean-up never deletes for good. Each path goes to the trash
// on its own, a failure never stops the paths after it, and the paths that did not reach
// the trash come back in their input order. recycle_stop ends the calls that are running.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/dispatcher.h"
#include "core/json.h"

namespace vastmere::shell {

using ProgressSend = std::function<void(const Json&)>;

// The progress of one call: {current, total, done} messages, at most one per 150 ms,
// except the first one and the first that carries a total. One thread only.
class RecycleProgress {
 public:
  using Clock = std::chrono::steady_clock;

  RecycleProgress(std::string path, ProgressSend send)
      : current_(std::move(path)), send_(std::move(send)) {}

  // The item about to go to the trash; it becomes current.
  void begin_item(std::string item, Clock::time_point now);
  // The amount of work, in the back end's own units, and how much of it is done.
  void update(std::uint32_t total, std::uint32_t done, Clock::time_point now);
  // Where a long list has got to without moving anything: `item` is current.
  void reach(std::string item, std::uint32_t total, std::uint32_t done, Clock::time_point now);

 private:
  void send(Clock::time_point now);

  std::string current_;
  std::uint32_t total_ = 0;
  std::uint32_t done_ = 0;
  std::optional<Clock::time_point> last_sent_;
  ProgressSend send_;
};

// Moves each path to the trash, in order, on the calling thread; returns the paths that
// were refused or could not be moved, unchanged and in input order. Progress counts the
// paths: total is their number and done how many were dealt with. When `stop` turns true
// the call ends after the item in hand and the paths it did not reach come back too.
std::vector<std::string> recycle_paths(const std::vector<std::string>& paths,
                                       const ProgressSend& send,
                                       const std::function<bool()>& stop = {});

// recycle_delete and recycle_stop. A call that names a system tree, the user's home, the
// data directory, a directory above either, or a mount point is refused as a whole before
// any item moves, with a text that names it ("不能把系统目录 /usr 移到回收站"); other
// refusals and failures come back as paths.
void register_recycle_commands(Dispatcher& dispatcher);

}  // namespace vastmere::shell
