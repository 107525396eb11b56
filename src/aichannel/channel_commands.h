// The page's view of the AI channel: ai_channel_info, ai_channel_set_enabled,
// ai_channel_reset_token, and ai_snapshot, which hands it the page's scan snapshot.
#pragma once

#include "aichannel/ai_channel_state.h"
#include "core/dispatcher.h"

namespace vastmere::aichannel {

void register_channel_commands(Dispatcher& dispatcher, AiChannelState& state);

// Replaces the token (the old one is refused from the next request on), then stores it.
void reset_token(AiChannelState& state);

}  // namespace vastmere::aichannel
