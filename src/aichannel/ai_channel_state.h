// The AI channel's switch, token, port, page snapshot and proposals.
#pragma once

#include <atomic>

namespace vastmere::aichannel {

struct AiChannelState {
  std::atomic<bool> enabled{true};  // on at every launch
};

}  // namespace vastmere::aichannel
