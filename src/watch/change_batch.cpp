/*
 * Turns platform watch events into per-path change messages, collects those under one root in
 * PendingChanges, and renders finished changes as JSON. accept filters a message by root, depth
 * and reserved names and keeps only the newest message per path; take then drains them ordered by
 * when each path was last accepted.
 */
#include "watch/change_batch.h"

#include <algorithm>
#include <string_view>

namespace vastmere::watch {

using platform::WatchEventKind;

std::vector<ChangeMessage> classify(const platform::WatchEvent& event) {
  std::vector<ChangeMessage> messages;
  const auto each = [&](bool removed) {
    for (const std::string& path : event.paths) messages.push_back({path, removed});
  };
  switch (event.kind) {
    case WatchEventKind::kCreated:
    case WatchEventKind::kRenamedTo:
    case WatchEventKind::kModified:
    case WatchEventKind::kOverflow:  // entries present after lost notifications
      each(false);
      break;
    case WatchEventKind::kRemoved:
    case WatchEventKind::kRenamedFrom:
      each(true);
      break;
    case WatchEventKind::kRenamed:
      // A rename removes its first path and upserts its second; a one-path rename yields only the
      // removal, and paths beyond two are ignored.
      if (!event.paths.empty()) messages.push_back({event.paths[0], true});
      if (event.paths.size() > 1) messages.push_back({event.paths[1], false});
      break;
    case WatchEventKind::kError:
      break;
  }
  return messages;
}

PendingChanges::PendingChanges(std::string root, const platform::PathStyle& style)
    : root_(std::move(root)), style_(style) {}

bool PendingChanges::accept(const ChangeMessage& message) {
  const std::string_view path = message.path;
  // The root itself is rejected: the path must be strictly longer than it, so relative is never
  // empty below.
  if (path.size() <= root_.size() || path.substr(0, root_.size()) != root_) return false;
  const char separator = style_.separator();
  std::string_view relative = path.substr(root_.size());
  // "/data" must not take in "/database/x".
  if (!root_.empty() && root_.back() != separator && relative.front() != separator) return false;

  std::size_t depth = 0;
  while (!relative.empty()) {
    const std::size_t end = std::min(relative.find(separator), relative.size());
    const std::string_view piece = relative.substr(0, end);
    relative.remove_prefix(end == relative.size() ? end : end + 1);
    // Doubled separators give empty pieces that do not count: root "/r" with "/r/a//b" reaches
    // depth 2.
    if (piece.empty()) continue;
    if (++depth > kMaxDepth || style_.is_reserved_directory_name(piece)) return false;
  }

  // A repeated path replaces its entry and takes the new sequence: accepting a, b, then a again
  // makes take return b then a.
  ++sequence_;
  entries_.insert_or_assign(message.path, PendingChange{message.path, message.removed, sequence_});
  return true;
}

std::vector<PendingChange> PendingChanges::take() {
  std::vector<PendingChange> out;
  out.reserve(entries_.size());
  for (auto& [path, change] : entries_) out.push_back(std::move(change));
  entries_.clear();
  std::sort(out.begin(), out.end(),
            [](const PendingChange& a, const PendingChange& b) { return a.sequence < b.sequence; });
  return out;
}

Json to_json(const FsChange& change) {
  Json record = Json::object();
  record["path"] = change.path;
  record["kind"] = change.removed ? "remove" : "upsert";
  // Removals always report is_dir false, whatever the change carries.
  record["is_dir"] = change.removed ? false : change.is_dir;
  record["size"] = change.size;
  record["al"] = change.al;
  return record;
}

Json batch_to_json(const std::vector<FsChange>& changes) {
  Json batch = Json::array();
  for (const FsChange& change : changes) batch.push_back(to_json(change));
  return batch;
}

}  // namespace vastmere::watch
