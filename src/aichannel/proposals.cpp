/*
 * Holds the AI proposals in AiChannelState.proposals under proposals_mutex and mirrors the whole
 * list to a file in the data directory. post_proposal checks a submitted proposal, stamps its id,
 * status and scope, refuses a second pending one in the same scope, appends it, trims old finished
 * ones, saves and emits an event. get_proposal reads entries, and report_proposal_result stores
 * the user's outcome. restore_pending_proposals reloads pending entries at start, and two commands
 * expose reading and reporting. Each change copies the list under the lock and writes the file
 * outside it.
 */
#include "aichannel/proposals.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "aichannel/sorted_json.h"
#include "core/data_dir.h"
#include "platform/path_style.h"
#include "platform/state_files.h"

namespace vastmere::aichannel {
namespace {

constexpr std::uint64_t kMaxFileBytes = 64ull * 1024 * 1024;

// Non-object entries and any status other than "pending" count as finished.
bool is_pending(const Json& proposal) {
  if (!proposal.is_object()) return false;
  const auto status = proposal.find("status");
  return status != proposal.end() && *status == "pending";
}

std::optional<std::string> proposal_file() {
  auto directory = data_directory();
  if (!directory) return std::nullopt;
  return *directory + platform::native_path_style().separator() + kProposalFileName;
}

// Pending proposals stay; of the others only the newest are kept.
void apply_retention(std::vector<Json>& proposals) {
  std::size_t finished = static_cast<std::size_t>(std::count_if(
      proposals.begin(), proposals.end(), [](const Json& p) { return !is_pending(p); }));
  std::vector<Json> kept;
  kept.reserve(proposals.size());
  for (Json& p : proposals) {
    if (!is_pending(p) && finished > kFinishedKept) {
      --finished;
      continue;
    }
    kept.push_back(std::move(p));
  }
  proposals = std::move(kept);
}

// The whole list, written for its owner alone; a failed write leaves the list in memory
// authoritative until the next one.
void store(const std::vector<Json>& proposals) {
  const auto path = proposal_file();
  if (!path) return;
  // Written as version 2; restore_pending_proposals also reads the older single-proposal form.
  const Json doc = {{"proposals", proposals}, {"v", 2}};
  platform::write_file_atomic(*path, to_json_text(doc), platform::FileAccess::kOwnerOnly);
}

EndpointReply json_reply(int status, const Json& body) {
  return {status, false, to_json_text(body)};
}

}  // namespace

// Only string "src" members of object items count; anything else is skipped. An empty scope key,
// for example from no usable sources, becomes "global".
std::string proposal_scope(const Json& items, const std::vector<std::string>& mount_points) {
  std::vector<std::string> sources;
  if (items.is_array()) {
    for (const Json& item : items) {
      if (!item.is_object()) continue;
      const auto src = item.find("src");
      if (src != item.end() && src->is_string()) sources.push_back(src->get<std::string>());
    }
  }
  std::string scope = platform::native_path_style().scope_key(sources, mount_points);
  return scope.empty() ? "global" : scope;
}

EndpointReply post_proposal(AiChannelState& state, HostServices& host, std::string_view body,
                            std::uint64_t now_ms, const std::vector<std::string>& mount_points) {
  auto parsed = parse_json_text(body);
  if (!parsed) {
    // A body rejected for a repeated member gets its own reply; any other parse error returns 400
    // with the parser's message.
    if (auto refused = duplicate_member_reply(parsed.error())) return *refused;
    return json_reply(400, {{"error", "invalid json: " + parsed.error()}});
  }
  Json proposal = std::move(parsed.value());
  const bool listed = proposal.is_object() && proposal.contains("items") &&
                      proposal["items"].is_array() && !proposal["items"].empty();
  if (!listed) return {400, false, R"({"error":"items must be a non-empty array"})"};
  // The page shows every item for the user to weigh; past this, nobody would.
  if (proposal["items"].size() > kMaxProposalItems) {
    return {413, false, R"({"error":"too many items: at most 500 per proposal"})"};
  }

  const std::string scope = proposal_scope(proposal["items"], mount_points);
  std::vector<Json> copy;
  Json record;
  {
    std::lock_guard lock(state.proposals_mutex);
    for (const Json& held : state.proposals) {
      // Only one pending proposal per scope at a time; a second one in the same scope gets 409
      // naming the scope.
      if (is_pending(held) && string_member(held, "scope", "") == scope) {
        return json_reply(409,
                          {{"error", "范围【" + scope + "】已有待确认的提案，等用户确认后再发"}});
      }
    }
    // Ids stay unique even when two proposals come within one millisecond.
    const std::uint64_t ms = std::max(now_ms, state.last_proposal_ms + 1);
    state.last_proposal_ms = ms;
    proposal["id"] = "p" + std::to_string(ms);
    proposal["status"] = "pending";
    proposal["results"] = Json::array();
    proposal["scope"] = scope;
    // The list, the event and the reply all use this one sorted record.
    record = with_sorted_keys(std::move(proposal));
    state.proposals.push_back(record);
    apply_retention(state.proposals);
    copy = state.proposals;
  }
  // Saved and emitted outside the lock, from the copy taken under it.
  store(copy);
  host.emit("ai-proposal", record);
  return json_reply(200, {{"id", record["id"]}});
}

// Searches newest first. A missing or empty id returns the newest proposal whatever its status.
// When nothing is found, the reply is {"status":"none"}.
EndpointReply get_proposal(AiChannelState& state, const std::optional<std::string>& id) {
  Json found;
  {
    std::lock_guard lock(state.proposals_mutex);
    for (auto it = state.proposals.rbegin(); it != state.proposals.rend(); ++it) {
      if (!id || id->empty()) {
        found = *it;
        break;
      }
      if (it->is_object()) {
        const auto own = it->find("id");
        if (own != it->end() && own->is_string() && *own == *id) {
          found = *it;
          break;
        }
      }
    }
  }
  if (found.is_null()) return {200, false, R"({"status":"none"})"};
  return json_reply(200, found);
}

// Updates the newest entry with that id and stores the status string as given. An unknown id
// changes nothing, yet the list is still written.
void report_proposal_result(AiChannelState& state, const std::string& id, const std::string& status,
                            const Json& results) {
  std::vector<Json> copy;
  {
    std::lock_guard lock(state.proposals_mutex);
    for (auto it = state.proposals.rbegin(); it != state.proposals.rend(); ++it) {
      if (!it->is_object() || it->value("id", "") != id) continue;
      (*it)["status"] = status;
      (*it)["results"] = with_sorted_keys(results);
      break;
    }
    copy = state.proposals;
  }
  store(copy);
}

// Accepts the list form or the older single-object form that has an "id". Only pending entries are
// kept, and they replace the in-memory list. When none are pending, the state is left untouched.
void restore_pending_proposals(AiChannelState& state) {
  const auto path = proposal_file();
  if (!path) return;
  auto text = platform::read_file(*path, kMaxFileBytes);
  if (!text || !text->has_value()) return;
  auto doc = parse_json_text(**text);
  if (!doc || !doc->is_object()) return;
  std::vector<Json> listed;
  if (const auto all = doc->find("proposals"); all != doc->end() && all->is_array()) {
    listed.assign(all->begin(), all->end());
  } else if (doc->contains("id")) {
    listed.push_back(*doc);  // the older form: one proposal
  }
  std::vector<Json> pending;
  for (Json& p : listed) {
    if (is_pending(p)) pending.push_back(std::move(p));
  }
  if (pending.empty()) return;
  std::lock_guard lock(state.proposals_mutex);
  state.proposals = std::move(pending);
}

void register_proposal_commands(Dispatcher& dispatcher, AiChannelState& state) {
  // Returns the whole list as held, finished proposals included.
  dispatcher.handle("ai_proposal_get", [&state](const CommandArgs&) {
    std::lock_guard lock(state.proposals_mutex);
    return Reply::ok(Json(state.proposals));
  });
  dispatcher.handle("ai_proposal_result", [&state](const CommandArgs& args) {
    report_proposal_result(state, args.string("id"), args.string("status"), args.json("results"));
    return Reply::ok();
  });
}

}  // namespace vastmere::aichannel
