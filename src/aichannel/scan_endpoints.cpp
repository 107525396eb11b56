/*
 * Answers the AI channel's scan requests: info_document describes the endpoints, status_object
 * reports whether given paths can be answered and from which source, get_scan serves the page's
 * snapshot whole or trimmed, and post_scan starts a scan or confirms that one can be reused.
 * Readiness is judged first against the scanner's recorded directories and then against the page's
 * snapshot, each by an age taken from a ChannelClock read once per request. Paths are compared
 * only as keys produced by the native path style's channel normalisation. JSON replies are built
 * with sorted keys, except the untouched snapshot text.
 */
#include "aichannel/scan_endpoints.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "aichannel/channel_query.h"
#include "aichannel/sorted_json.h"
#include "platform/path_style.h"

namespace vastmere::aichannel {
namespace {

// post_scan compares start_scan's refusal text with this string: an equal text becomes 409, any
// other refusal 400.
constexpr const char* kRefreshRefused = "已有扫描在进行，请等当前扫描结束";
// Caps the depth query of GET /api/scan, so ?depth=100 prunes at 16 levels; prune recurses once
// per level, and this bounds that recursion.
constexpr std::uint32_t kMaxPruneDepth = 16;

const platform::PathStyle& style() { return platform::native_path_style(); }

std::string normalized(std::string_view path) { return style().normalize_channel_path(path); }

// Whether `path` is the root or lies below it.
bool covered_by(const std::string& path, const std::string& root) {
  if (path == root) return true;
  if (!path.starts_with(root)) return false;
  const char separator = style().separator();
  return root.ends_with(separator) || path[root.size()] == separator;
}

std::uint64_t seconds_between(SteadyClock::time_point earlier, SteadyClock::time_point later) {
  // A record stamped at or after the request's reading gives 0 rather than a wrapped unsigned
  // difference.
  if (later <= earlier) return 0;
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(later - earlier).count());
}

Json member_or_null(const Json& object, const char* name) {
  // Null for a non-object as well as for a missing member, so callers may test the result's type
  // without checking first.
  if (!object.is_object()) return nullptr;
  const auto found = object.find(name);
  return found == object.end() ? Json(nullptr) : *found;
}

// The detail source answers when a fresh scan recorded every path, young enough.
std::optional<std::uint64_t> detail_age(ScanSource& scans, const ScanFacts& facts,
                                        const std::vector<std::string>& paths, bool reuse,
                                        const ChannelClock& clock) {
  // A scan in which any directory was reused (fresh false) never serves as the detail source,
  // whatever its age.
  if (!facts.last_scan || !facts.last_scan->fresh) return std::nullopt;
  const std::uint64_t age = seconds_between(facts.last_scan->time, clock.steady);
  // With reuse the age limit is lifted: a scan 2000 seconds old fails auto (2000 > 900) but passes
  // reuse.
  if (!reuse && age > kFreshSeconds) return std::nullopt;
  const auto& roots = facts.last_scan->roots;
  for (const std::string& path : paths) {
    const bool covered =
        std::any_of(roots.begin(), roots.end(), [&](const auto& r) { return covered_by(path, r); });
    if (!covered) return std::nullopt;
  }
  // Lying under a scanned root is not enough; the scanner must also hold each key as a recorded
  // directory.
  if (!scans.all_recorded(paths)) return std::nullopt;
  return age;
}

// The snapshot source answers when it holds every path as a directory, young enough.
std::optional<std::uint64_t> snapshot_age(const Snapshot* snapshot,
                                          const std::vector<std::string>& paths, bool reuse,
                                          const ChannelClock& clock) {
  // A zero or future timestamp gives no age, so such a snapshot never answers; this also keeps the
  // subtraction below from wrapping.
  if (snapshot == nullptr || snapshot->scanned_at_ms == 0 ||
      snapshot->scanned_at_ms > clock.wall_ms) {
    return std::nullopt;
  }
  const std::uint64_t age_ms = clock.wall_ms - snapshot->scanned_at_ms;
  // The limit is compared in milliseconds (900 s is 900000 ms); the reported age rounds down, so
  // 1999 ms reports 1 second.
  if (!reuse && age_ms > kFreshSeconds * 1000) return std::nullopt;
  if (!snapshot->value.is_object()) return std::nullopt;
  const auto tree = snapshot->value.find("tree");
  if (tree == snapshot->value.end()) return std::nullopt;
  for (const std::string& path : paths) {
    const Json* node = find_in_snapshot(*tree, path);
    // A node holding "f" is a file entry; only directory nodes make the snapshot ready.
    if (node == nullptr || node->contains("f")) return std::nullopt;
  }
  return age_ms / 1000;
}

// A whole number of at least 0 in a snapshot member; anything else counts as 0.
std::uint64_t count_of(const Json& object, const char* name) {
  const auto found = object.find(name);
  if (found == object.end() || !found->is_number_integer()) return 0;
  // Unsigned values are read first so those above the signed range keep their value; signed ones
  // are then clamped at 0.
  if (found->is_number_unsigned()) return found->get<std::uint64_t>();
  const auto value = found->get<std::int64_t>();
  return value < 0 ? 0 : static_cast<std::uint64_t>(value);
}

// Keeps `depth` levels below the node; the children of the last level fold into its agg.
void prune(Json& node, std::uint32_t depth) {
  if (!node.is_object()) return;
  const auto children = node.find("c");
  if (children == node.end()) return;
  // Each call goes one level down, so depth 2 keeps the node's children and grandchildren with
  // their "c" arrays and folds the grandchildren's children into the grandchildren's agg.
  if (depth > 0) {
    if (children->is_array()) {
      for (Json& child : *children) prune(child, depth - 1);
    }
    return;
  }
  // An existing agg starts the sums so earlier folds are kept; each direct child adds 1 to n and
  // its own s and al. Example: agg {n:3,s:100} and two children with s 40 and 60 give n 5, s 200.
  std::uint64_t n = 0, s = 0, al = 0;
  if (const auto agg = node.find("agg"); agg != node.end() && agg->is_object()) {
    n = count_of(*agg, "n");
    s = count_of(*agg, "s");
    al = count_of(*agg, "al");
  }
  if (children->is_array()) {
    n += children->size();
    for (const Json& child : *children) {
      if (!child.is_object()) continue;
      s += count_of(child, "s");
      al += count_of(child, "al");
    }
  }
  Json agg = Json::object();
  // al is written only when nonzero; n and s are always written.
  if (al != 0) agg["al"] = al;
  agg["n"] = n;
  agg["s"] = s;
  node.erase("c");
  node["agg"] = std::move(agg);
}

EndpointReply json_reply(int status, const Json& body) {
  return {status, false, to_json_text(body)};
}

std::string trimmed(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n\f\v";
  const auto first = text.find_first_not_of(kSpace);
  // Empty or whitespace-only text gives an empty string, which get_scan treats like an absent
  // path.
  if (first == std::string_view::npos) return {};
  return std::string(text.substr(first, text.find_last_not_of(kSpace) - first + 1));
}

}  // namespace

ChannelClock ChannelClock::now() {
  const auto wall = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(wall).count();
  // A wall clock before the epoch reads as 0, and then snapshot_age treats any snapshot with a
  // positive timestamp as lying in the future.
  return {SteadyClock::now(), ms < 0 ? 0 : static_cast<std::uint64_t>(ms)};
}

const Json* find_in_snapshot(const Json& tree, const std::string& key) {
  // An explicit stack: the page's tree may be deep.
  std::vector<const Json*> todo{&tree};
  while (!todo.empty()) {
    const Json* node = todo.back();
    todo.pop_back();
    if (!node->is_object()) continue;
    const auto p = node->find("p");
    // The stored "p" goes through the path style's key function before the comparison; `key` is
    // compared as given.
    if (p != node->end() && p->is_string() &&
        style().key(p->get_ref<const std::string&>()) == key) {
      return node;
    }
    const auto c = node->find("c");
    if (c == node->end() || !c->is_array()) continue;
    // Children are pushed in reverse so the first child is popped first; when two nodes share a
    // key, the earlier one in stored order wins.
    for (auto child = c->rbegin(); child != c->rend(); ++child) todo.push_back(&*child);
  }
  return nullptr;
}

std::optional<EndpointReply> duplicate_member_reply(const std::string& parse_error) {
  // Any other parse error gives nullopt and leaves the decision to the caller; post_scan then goes
  // on with a null request.
  if (!parse_error.starts_with(kDuplicateMember)) return std::nullopt;
  return json_reply(400, {{"error", parse_error}});
}

Json info_document(const Snapshot* snapshot) {
  // Only "root" changes with state, taken from the snapshot or null without one; the endpoint
  // texts and flow hint are fixed.
  return {
      {"app", "vastmere"},
      {"endpoints",
       Json::array({
           "GET  /api/status    — 只读状态 ?path=<绝对路径>&policy=auto|reuse，"
           "返回 scanId、scanState、ready、source、scanAgeSeconds",
           "POST /api/scan      — 仅明确传入 policy=refresh 和 roots 时启动后台扫描",
           "GET  /api/tree      — 多层级下钻：?path=<目录>&depth=<1..=8,默认3>&min=<字节或 "
           "100MB/1GB 写法,默认10MB>&max=<flat 行数,默认200>。一次返回 depth "
           "层的目录+大文件（含 file 标记），<min 聚合进 agg{n,s}，more=未单列数，"
           "truncated=预算截断；&flat=1 拍平成按大小降序的 text/plain 清单（每行「大小MB D|F "
           "路径」，找大头首选，无需解析 JSON）。path 不带则用根；正/反斜杠等价、大小写不敏感",
           "GET  /api/scan      — 扫描快照：全量时树+类型+卷口径+受限目录 denied（MB "
           "级）。裁剪参数：?depth=4 树只留 4 层（被裁层折叠进 agg）、?tree=0 "
           "不要树只要统计、?path=<目录> 只取子树——带参数的响应为 KB 级",
           "GET  /api/proposal  — 提案状态：?id=<POST 返回的 id> "
           "精确轮询某条（多盘提案并存时必带 id），缺省返回最新一条",
           "POST /api/proposal  — 提交提案 {summary, items:[{action:migrate|cleanup|note, src, "
           "dest_root?, reason?}]}。按范围（盘符）并存：同范围已有待确认提案时 "
           "409，不同盘互不阻塞；范围由 items 的 src 自动推导，无需上报；"
           "每条提案至多 500 项，超出时 413",
       })},
      {"flow",
       "找大头用 GET /api/tree?path=<目录>&depth=4&min=1048576&flat=1："
       "直接返回按大小降序的文本清单（每行「大小MB D|F 路径」），零解析零脚本；"
       "要看层级构成用 GET /api/tree（不带 path，根下 3 层 JSON 全景）或 ?path=...&depth=3 "
       "精准下钻。所有响应直接读 stdout，不要 -o 落盘再解析；"
       "只在需要类型分布/卷口径/受限目录时才拉 /api/scan?tree=0&depth=1"},
      {"root", snapshot ? member_or_null(snapshot->value, "root") : Json(nullptr)},
      {"version", VASTMERE_VERSION},
  };
}

Json status_object(ScanSource& scans, const Snapshot* snapshot,
                   const std::vector<std::string>& paths, bool reuse, const ChannelClock& clock) {
  // One facts() call, so every field of this reply comes from the same reading.
  const ScanFacts facts = scans.facts();
  Json status = {
      {"completedRoots", facts.last_scan ? Json(facts.last_scan->roots) : Json(nullptr)},
      {"detailsLimited", facts.last_scan && facts.last_scan->aggregated},
      {"hasSnapshot", snapshot != nullptr},
      {"progress", facts.progress},
      {"ready", false},
      {"root", snapshot ? member_or_null(snapshot->value, "root") : Json(nullptr)},
      {"scanAgeSeconds", facts.last_scan
                             ? Json(seconds_between(facts.last_scan->time, clock.steady))
                             : Json(nullptr)},
      {"scanId", facts.scan_id},
      {"scanState", facts.scan_state ? Json(*facts.scan_state) : Json(nullptr)},
      {"scanning", facts.scanning},
      {"snapshotScanId", snapshot ? member_or_null(snapshot->value, "scanId") : Json(nullptr)},
  };
  // While scanning, or with no paths, ready stays false, no source is set and scanAgeSeconds stays
  // the last scan's age.
  if (paths.empty() || facts.scanning) return status;
  // Detail wins over the snapshot: when both qualify, source is "detail" and its age replaces the
  // snapshot's.
  if (auto age = detail_age(scans, facts, paths, reuse, clock)) {
    status["ready"] = true;
    status["source"] = "detail";
    status["scanAgeSeconds"] = *age;
  } else if (auto snapshot_seconds = snapshot_age(snapshot, paths, reuse, clock)) {
    status["ready"] = true;
    status["source"] = "snapshot";
    status["scanAgeSeconds"] = *snapshot_seconds;
  }
  return status;
}

EndpointReply get_scan(const Snapshot* snapshot, const std::optional<std::string>& path,
                       const std::optional<std::string>& tree,
                       const std::optional<std::string>& depth) {
  if (snapshot == nullptr) return {404, false, R"({"error":"no scan yet"})"};
  Json result;
  if (path && !trimmed(*path).empty()) {
    const std::string key = normalized(*path);
    const Json* node = nullptr;
    if (snapshot->value.is_object()) {
      if (const auto all = snapshot->value.find("tree"); all != snapshot->value.end()) {
        node = find_in_snapshot(*all, key);
      }
    }
    if (node == nullptr) return {404, false, R"({"error":"path not found in saved snapshot"})"};
    result = {{"root", key},
              {"rootAlloc", member_or_null(*node, "al")},
              {"rootSize", member_or_null(*node, "s")},
              {"scannedAtMs", snapshot->scanned_at_ms},
              {"source", "snapshot"},
              {"tree", *node}};
  } else if (!tree && !depth) {
    // No path, tree or depth: the text is returned as received, so its members keep the page's
    // order, not sorted.
    return {200, false, snapshot->raw};
  } else {
    // Works on a copy, since the held snapshot is shared and reached here only as const.
    result = snapshot->value;
  }
  // tree=0 takes precedence over depth; with a path it drops the subtree but keeps rootSize and
  // rootAlloc. A depth that does not parse is ignored.
  if (tree && *tree == "0") {
    if (result.is_object()) result.erase("tree");
  } else if (depth) {
    if (auto levels = parse_u32_decimal(*depth); levels && result.is_object()) {
      if (const auto top = result.find("tree"); top != result.end()) {
        prune(*top, std::min(*levels, kMaxPruneDepth));
      }
    }
  }
  return json_reply(200, with_sorted_keys(std::move(result)));
}

EndpointReply post_scan(ScanSource& scans, const Snapshot* snapshot, std::string_view body,
                        const ChannelClock& clock) {
  auto parsed = parse_json_text(body);
  if (!parsed) {
    // Only a duplicate member is refused here; other bad JSON goes on as a null request and ends
    // in the final 409.
    if (auto refused = duplicate_member_reply(parsed.error())) return *refused;
  }
  const Json request = parsed ? std::move(parsed.value()) : Json(nullptr);
  const Json policy = member_or_null(request, "policy");
  const Json roots = member_or_null(request, "roots");

  if (policy == "refresh") {
    // An empty roots array passes this check and is passed on to start_scan as an empty list.
    const bool listed =
        roots.is_array() &&
        std::all_of(roots.begin(), roots.end(), [](const Json& r) { return r.is_string(); });
    if (!listed) return {400, false, R"({"started":false,"error":"请提供 roots 目录列表"})"};
    const Json full = member_or_null(request, "full");
    auto started = scans.start_scan(roots.get<std::vector<std::string>>(),
                                    full.is_boolean() && full.get<bool>());
    if (started) return json_reply(202, {{"scanId", *started}, {"started", true}});
    const int status = started.error() == kRefreshRefused ? 409 : 400;
    return json_reply(status, {{"error", started.error()}, {"started", false}});
  }

  // Any other policy, missing included, leaves reuse empty and the request ends in the 409 below.
  std::optional<bool> reuse;
  if (policy == "reuse") reuse = true;
  if (policy == "auto") reuse = false;
  std::vector<std::string> paths;
  // A roots array takes precedence over "root"; entries that are not strings are skipped.
  if (roots.is_array()) {
    for (const Json& r : roots) {
      if (r.is_string()) paths.push_back(normalized(r.get_ref<const std::string&>()));
    }
  } else if (const Json root = member_or_null(request, "root"); root.is_string()) {
    paths.push_back(normalized(root.get_ref<const std::string&>()));
  }
  if (reuse && !paths.empty()) {
    const Json status = status_object(scans, snapshot, paths, *reuse, clock);
    // Only the detail source confirms reuse; a request that the snapshot alone makes ready still
    // gets the 409.
    if (status["ready"] == true && status.value("source", "") == "detail") {
      return json_reply(
          200,
          {{"reused", true}, {"scanAgeSeconds", status["scanAgeSeconds"]}, {"started", false}});
    }
  }
  return {
      409, false,
      R"({"started":false,"reused":false,"error":"没有匹配的目录明细。请从 Vastmere 面板复制所需模式的 AI 指令。"})"};
}

}  // namespace vastmere::aichannel
