/*
 * Checks the page's snapshot text against a size limit, parses it and installs it in the channel
 * state under snapshot_mutex, returning an empty string on success or the error text.
 */
#include "aichannel/snapshot_store.h"

#include <memory>
#include <mutex>
#include <utility>

#include "core/json.h"

namespace vastmere::aichannel {

std::string store_snapshot(AiChannelState& state, std::string text) {
  if (text.size() > kMaxSnapshotBytes) return "扫描快照超出大小限制";
  auto parsed = parse_json_text(text);
  if (!parsed) return parsed.error();
  auto snapshot = std::make_shared<Snapshot>();
  snapshot->value = std::move(parsed.value());
  if (snapshot->value.is_object()) {
    const auto at = snapshot->value.find("scannedAtMs");
    // Without an unsigned scannedAtMs the time stays 0, so this snapshot cannot replace a dated
    // one and never counts as ready.
    if (at != snapshot->value.end() && at->is_number_unsigned()) {
      snapshot->scanned_at_ms = at->get<std::uint64_t>();
    }
  }
  snapshot->raw = std::move(text);
  std::lock_guard lock(state.snapshot_mutex);
  // A restored cache that arrives after a fresh scan's snapshot does not replace it.
  if (state.snapshot && state.snapshot->scanned_at_ms > snapshot->scanned_at_ms) return {};
  state.snapshot = std::move(snapshot);
  return {};
}

}  // namespace vastmere::aichannel
