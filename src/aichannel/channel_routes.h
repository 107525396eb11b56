// What the AI channel answers once a request's head is read: the access checks in their
// order, then the route and its endpoint.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "aichannel/ai_channel_state.h"
#include "aichannel/channel_request.h"
#include "aichannel/scan_source.h"
#include "core/host_services.h"

namespace vastmere::aichannel {

// The reply that refuses the request before its body is read, in this order: a disabled
// channel, a Host header given twice (400) or not a loopback name, an Origin that is not
// a loopback page, a wrong token, a body too large. Nothing when it may go on.
std::optional<std::string> refusal(AiChannelState& state, const ChannelRequest& request);

// The reply to an admitted request with its body (which may have been cut short).
std::string answer_request(AiChannelState& state, ScanSource& scans, HostServices& host,
                           const ChannelRequest& request, std::string_view body);

}  // namespace vastmere::aichannel
