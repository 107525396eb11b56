// The AI channel's switch, token, port, page snapshot and proposals: one instance for the
// life of the program, shared by the channel's threads and the page's commands.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "core/json.h"

namespace vastmere::aichannel {

// The scan snapshot the page pushed: its text as received and that text parsed.
struct Snapshot {
  std::string raw;
  Json value;
  std::uint64_t scanned_at_ms = 0;
};

struct AiChannelState {
  std::atomic<bool> enabled{true};  // on at every launch, never stored
  // The listener's port; 0 until it is bound, and for good when it could not be.
  std::atomic<std::uint64_t> port{0};

  std::shared_mutex token_mutex;
  std::string token;  // guarded by token_mutex

  std::mutex proposals_mutex;
  std::vector<Json> proposals;         // guarded by proposals_mutex; oldest first
  std::uint64_t last_proposal_ms = 0;  // guarded by proposals_mutex; the last id's time

  std::mutex snapshot_mutex;
  std::shared_ptr<const Snapshot> snapshot;  // guarded by snapshot_mutex

  std::shared_ptr<const Snapshot> current_snapshot() {
    std::lock_guard lock(snapshot_mutex);
    return snapshot;
  }
  std::string current_token() {
    std::shared_lock lock(token_mutex);
    return token;
  }
};

}  // namespace vastmere::aichannel
