/*
 * Decides what the channel answers once a head is read: refusal runs the access checks before any
 * body is read, and answer_request matches method and path to an endpoint and wraps its result as
 * a complete reply. Both work on the shared AiChannelState. answer_request takes one snapshot and
 * one clock reading up front, so the endpoint for a request sees a single state and time. A method
 * and path pair that matches no route gets 404.
 */
#include "aichannel/channel_routes.h"

#include <algorithm>
#include <vector>

#include "aichannel/channel_query.h"
#include "aichannel/channel_reply.h"
#include "aichannel/channel_token.h"
#include "aichannel/proposals.h"
#include "aichannel/scan_endpoints.h"
#include "aichannel/tree_endpoint.h"
#include "platform/path_style.h"
#include "platform/volumes.h"

namespace vastmere::aichannel {
namespace {

// Returns a view into the caller's text, so it lives only as long as that text; all-whitespace
// gives an empty view. Example: "  ab\r\n" has first 2 and last 3, so substr(2, 2) is "ab".
std::string_view trimmed(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n\f\v";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

// The reply's text flag picks the plain-text content type over JSON.
std::string to_reply(const EndpointReply& reply) {
  return format_reply(reply.status, reply.text ? kTextContentType : kJsonContentType, reply.body);
}

}  // namespace

// The first failing check decides the answer. A disabled channel answers 403 even when the Host is
// also wrong. The token is trimmed before comparing, so trailing spaces or CR LF still match. An
// unparsable Content-Length counts as 0, so only a well-formed number above kMaxBody gets 413.
std::optional<std::string> refusal(AiChannelState& state, const ChannelRequest& request) {
  if (!state.enabled) return error_reply(403, R"({"error":"channel disabled"})");
  switch (judge_host(request)) {
    case HostVerdict::kLoopback:
      break;
    case HostVerdict::kRepeated:
      return error_reply(400, R"({"error":"bad request"})");
    case HostVerdict::kOther:
      return error_reply(403, R"({"error":"host not allowed"})");
  }
  if (!origin_allowed(request)) return error_reply(403, R"({"error":"origin not allowed"})");
  // Header names are stored in lower case, so the lookup name must be lower case too.
  const auto presented = request.header("x-vastmere-token");
  if (!presented || !same_token(trimmed(*presented), state.current_token())) {
    return error_reply(403, R"({"error":"bad token"})");
  }
  if (declared_body_length(request) > kMaxBody) {
    return error_reply(413, R"({"error":"body too large"})");
  }
  return std::nullopt;
}

std::string answer_request(AiChannelState& state, ScanSource& scans, HostServices& host,
                           const ChannelRequest& request, std::string_view body) {
  const std::string_view method = request.method;
  const std::string_view path = request.path;
  const QueryParameters query = parse_query(request.query);
  // The snapshot is held for the whole call, so a newer snapshot published meanwhile does not
  // change this answer.
  const auto snapshot = state.current_snapshot();
  const ChannelClock clock = ChannelClock::now();

  if (method == "GET" && path == "/api/info") {
    return format_reply(200, kJsonContentType, to_json_text(info_document(snapshot.get())));
  }
  if (method == "GET" && path == "/api/status") {
    std::vector<std::string> paths;
    // Every repeat of "path" is kept and normalized to the native path form. For example,
    // "?path=a&path=b" gives two entries.
    for (const std::string& p : query.all("path")) {
      paths.push_back(platform::native_path_style().normalize_channel_path(p));
    }
    const auto policies = query.all("policy");
    // Reuse is on when any of the repeated "policy" values is exactly "reuse".
    const bool reuse = std::find(policies.begin(), policies.end(), "reuse") != policies.end();
    return format_reply(200, kJsonContentType,
                        to_json_text(status_object(scans, snapshot.get(), paths, reuse, clock)));
  }
  if (method == "GET" && path == "/api/scan") {
    // Each parameter may be absent; the endpoint receives the optional as it is.
    return to_reply(
        get_scan(snapshot.get(), query.first("path"), query.first("tree"), query.first("depth")));
  }
  if (method == "POST" && path == "/api/scan") {
    return to_reply(post_scan(scans, snapshot.get(), body, clock));
  }
  if (method == "GET" && path == "/api/tree")
    return to_reply(get_tree(scans, snapshot.get(), query));
  if (method == "GET" && path == "/api/proposal")
    return to_reply(get_proposal(state, query.first("id")));
  if (method == "POST" && path == "/api/proposal") {
    std::vector<std::string> mounts;
    // Mount points are listed anew for each proposal, because post_proposal derives the proposal's
    // scope from them.
    for (const platform::VolumeRecord& v : platform::list_volumes()) mounts.push_back(v.mount);
    return to_reply(post_proposal(state, host, body, clock.wall_ms, mounts));
  }
  return error_reply(404, R"({"error":"unknown endpoint"})");
}

}  // namespace vastmere::aichannel
