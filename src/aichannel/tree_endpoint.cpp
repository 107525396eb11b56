/*
 * Serves GET /api/tree: reads path, depth, min, flat and max from the query, falling back to
 * defaults and clamping them, then, when no scan is running, builds a TreeQuery inside read_tables
 * so that flat_listing or tree_reply sees both tables consistent. The directory asked for must
 * have recorded totals, or the reply is 404 with a hint.
 */
#include "aichannel/tree_endpoint.h"

#include <algorithm>
#include <string>

#include "aichannel/tree_listing.h"
#include "platform/path_style.h"

namespace vastmere::aichannel {
namespace {

// Depth is held to 1..8 and the line count to 10..2000; min defaults to 10 MiB.
constexpr std::uint32_t kDefaultDepth = 3;
constexpr std::uint32_t kMaxDepth = 8;
constexpr std::uint64_t kDefaultMin = 10 * 1024 * 1024;
constexpr std::uint64_t kDefaultLines = 200;
constexpr std::uint64_t kMinLines = 10;
constexpr std::uint64_t kMaxLines = 2000;

bool blank(std::string_view text) {
  return text.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos;
}

// The directory asked for; without one, the root of the page's snapshot.
std::optional<std::string> requested_key(const Snapshot* snapshot, const QueryParameters& query) {
  const platform::PathStyle& style = platform::native_path_style();
  // A blank path falls back to the snapshot's root, as an absent one does.
  if (auto path = query.first("path"); path && !blank(*path)) {
    return style.normalize_channel_path(*path);
  }
  if (snapshot && snapshot->value.is_object()) {
    const auto root = snapshot->value.find("root");
    if (root != snapshot->value.end() && root->is_string()) {
      return style.normalize_channel_path(root->get_ref<const std::string&>());
    }
  }
  return std::nullopt;
}

}  // namespace

EndpointReply get_tree(ScanSource& scans, const Snapshot* snapshot, const QueryParameters& query) {
  const auto key = requested_key(snapshot, query);
  if (!key) return {404, false, R"({"error":"no scan yet"})"};

  std::uint32_t depth = kDefaultDepth;
  // A value that does not parse falls back to the default rather than failing; depth 0 becomes 1
  // and 20 becomes 8.
  if (auto d = query.first("depth")) depth = parse_u32_decimal(*d).value_or(kDefaultDepth);
  depth = std::clamp<std::uint32_t>(depth, 1, kMaxDepth);
  std::uint64_t min = kDefaultMin;
  if (auto m = query.first("min")) min = parse_size(*m).value_or(kDefaultMin);
  const auto flat_value = query.first("flat");
  const bool flat =
      flag_is_set(flat_value ? std::optional<std::string_view>(*flat_value) : std::nullopt);
  std::uint64_t lines = kDefaultLines;
  if (auto l = query.first("max")) lines = parse_u64_decimal(*l).value_or(kDefaultLines);
  // ?max=5 becomes 10 and ?max=5000 becomes 2000.
  lines = std::clamp(lines, kMinLines, kMaxLines);

  // Checked before the tables are locked, so a running scan yields 409 without reading them.
  if (scans.facts().scanning) return {409, false, R"({"error":"scan in progress"})"};

  EndpointReply reply;
  scans.read_tables([&](const DirectoryTables& tables) {
    // The reply keeps its default 200 status unless this lookup fails.
    if (!tables.totals(*key)) {
      reply.status = 404;
      reply.body = to_json_text(Json{
          {"error", "path not found in scan records (未扫描或不在此范围内)"},
          {"hint",
           "先 GET /api/tree（不带 path）从根开始；路径传小写、/ 或 \\ 均可；已完成扫描的范围见 "
           "GET /api/status 的 root"}});
      return;
    }
    TreeQuery tree;
    tree.path = *key;
    tree.depth = static_cast<int>(depth);
    tree.min_size = min;
    tree.max_lines = static_cast<std::size_t>(lines);
    if (flat) {
      reply.text = true;
      reply.body = flat_listing(tables, tree);
    } else {
      reply.body = to_json_text(tree_reply(tables, tree));
    }
  });
  return reply;
}

}  // namespace vastmere::aichannel
