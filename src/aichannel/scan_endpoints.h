// GET /api/info, GET /api/status, GET and POST /api/scan: what data there is for an
// assistant, whether it is ready for given paths and from which source, the page's
// snapshot (whole or trimmed), and starting a scan or confirming that one can be reused.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "aichannel/ai_channel_state.h"
#include "aichannel/scan_source.h"
#include "core/json.h"

namespace vastmere::aichannel {

// Data older than this is not ready unless the assistant asked to reuse it.
inline constexpr std::uint64_t kFreshSeconds = 900;

// The two clocks the endpoints judge ages by, read once per request (tests set them).
struct ChannelClock {
  SteadyClock::time_point steady;
  std::uint64_t wall_ms = 0;
  static ChannelClock now();
};

// An endpoint's answer: status code, content type and body.
struct EndpointReply {
  int status = 200;
  bool text = false;  // text/plain rather than JSON
  std::string body;
};

// For a POST body's parse error: the 400 reply {"error":"duplicate member: NAME"} when the
// body names a member twice, which the channel refuses before doing anything; else nothing.
std::optional<EndpointReply> duplicate_member_reply(const std::string& parse_error);

Json info_document(const Snapshot* snapshot);

// The status object for paths already normalised; `reuse` lifts the age limit.
Json status_object(ScanSource& scans, const Snapshot* snapshot,
                   const std::vector<std::string>& paths, bool reuse, const ChannelClock& clock);

// `path`, `tree` and `depth` as the query gave them (absent: nullopt).
EndpointReply get_scan(const Snapshot* snapshot, const std::optional<std::string>& path,
                       const std::optional<std::string>& tree,
                       const std::optional<std::string>& depth);

EndpointReply post_scan(ScanSource& scans, const Snapshot* snapshot, std::string_view body,
                        const ChannelClock& clock);

// The first node of the snapshot tree whose path is `key`, depth first in stored order.
const Json* find_in_snapshot(const Json& tree, const std::string& key);

}  // namespace vastmere::aichannel
