// Proposals an assistant posts: kept in the channel's state, stored in "ai-proposal.json"
// (pending ones survive a restart), announced to the page, whose user decides. Nothing is
// carried out here. At most one proposal waits per scope: the volumes its items touch.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "aichannel/ai_channel_state.h"
#include "aichannel/scan_endpoints.h"
#include "core/dispatcher.h"
#include "core/host_services.h"
#include "core/json.h"

namespace vastmere::aichannel {

inline constexpr const char* kProposalFileName = "ai-proposal.json";
// Finished proposals kept beside the pending ones.
inline constexpr std::size_t kFinishedKept = 20;
// Items one new proposal may hold (413 past it). A proposal restored from the file keeps
// all of its items.
inline constexpr std::size_t kMaxProposalItems = 500;

// The key of the volumes that the items' src paths touch ("global" when none does).
std::string proposal_scope(const Json& items, const std::vector<std::string>& mount_points);

// POST /api/proposal: 400 for a body that is not JSON, names a member twice or has no
// items, 413 for more than kMaxProposalItems, 409 while its scope has one pending.
// `now_ms` is the Unix time of receipt.
EndpointReply post_proposal(AiChannelState& state, HostServices& host, std::string_view body,
                            std::uint64_t now_ms, const std::vector<std::string>& mount_points);

// GET /api/proposal: the proposal with that id (the newest without one), or {"status":"none"}.
EndpointReply get_proposal(AiChannelState& state, const std::optional<std::string>& id);

// Sets a proposal's status and results as the page reports them, and stores the list.
void report_proposal_result(AiChannelState& state, const std::string& id, const std::string& status,
                            const Json& results);

// At start-up: the pending proposals of the stored list become the list.
void restore_pending_proposals(AiChannelState& state);

// ai_proposal_get and ai_proposal_result.
void register_proposal_commands(Dispatcher& dispatcher, AiChannelState& state);

}  // namespace vastmere::aichannel
