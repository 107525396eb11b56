// What a watch's worker does with notifications, short of touching the disk: classify
// them into change messages, filter and coalesce those per path, and write the records of
// an "fs-batch" event.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/json.h"
#include "platform/directory_watcher.h"
#include "platform/path_style.h"
#include "watch/change_queue.h"

namespace vastmere::watch {

// Changes deeper than this below the root are not reported (the walker's depth budget).
constexpr std::size_t kMaxDepth = 48;
// A batch is sent once this many distinct paths are pending, or the queue runs dry.
constexpr std::size_t kMaxBatchPaths = 256;

// The messages one notification stands for, in order: a rename within the watched tree is
// the old path removed, then the new one present; an overflow stands for the entries it
// found present. An error stands for nothing.
std::vector<ChangeMessage> classify(const platform::WatchEvent& event);

struct PendingChange {
  std::string path;
  bool removed = false;
  std::uint64_t sequence = 0;  // place in the batch: the last accepted message decides
};

// The changes a worker collected since its last batch, one per path (exact bytes: "a.txt"
// and "A.TXT" are two paths even where the file system would merge them). Belongs to one
// worker thread.
class PendingChanges {
 public:
  PendingChanges(std::string root, const platform::PathStyle& style);

  // Records a message; false when it is dropped: not strictly below the root, more than
  // kMaxDepth levels below it, or inside a reserved system directory.
  bool accept(const ChangeMessage& message);
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  // Every pending change in the order of its last message; leaves nothing pending.
  std::vector<PendingChange> take();

 private:
  const std::string root_;
  const platform::PathStyle& style_;
  std::uint64_t sequence_ = 0;  // counts accepted messages, from 0 per worker
  std::unordered_map<std::string, PendingChange> entries_;
};

// One record of "fs-batch".
struct FsChange {
  std::string path;
  bool removed = false;
  bool is_dir = false;     // always false for a removal
  std::uint64_t size = 0;  // 0 for directories and removals
  std::uint64_t al = 0;    // bytes allocated on disk; 0 for directories and removals
};

// {path, kind "upsert" or "remove", is_dir, size, al}, members in that order.
Json to_json(const FsChange& change);
Json batch_to_json(const std::vector<FsChange>& changes);

}  // namespace vastmere::watch
