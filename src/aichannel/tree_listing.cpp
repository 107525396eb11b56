/*
 * Builds the tree endpoint's two answers from the recorded DirectoryTables. tree_reply gives one
 * TreeBuilder the requested path and depth. Its walk gathers a directory's child directories and
 * recorded files, sorts them largest first and names each until the per-directory limit or the
 * reply-wide budget is reached, recursing into directories while depth allows. Items below
 * min_size are counted into agg, and the other left-out items into more. flat_listing instead
 * gathers every directory and recorded file within depth below the path, partially sorts them by
 * size, and writes a header and one text line per kept entry.
 */
#include "aichannel/tree_listing.h"

#include <algorithm>
#include <deque>
#include <vector>

namespace vastmere::aichannel {
namespace {

constexpr std::string_view kTreeNote =
    "children 已展开 depth 层（目录+≥min 的大文件，按大小降序）；<min 的子项聚合成 agg{n,s}；"
    "more=超上限未单列数；truncated=节点预算截断，请用更小的 path/depth 精准下钻；"
    "只要大小清单不要层级就加 &flat=1（text/plain，每行「大小MB D|F 路径」，min 支持 "
    "100MB/1GB 单位写法）；路径均为小写；监视中的增量变化可能未反映；受限目录清单见 GET "
    "/api/scan 的 denied";

bool ends_with_separator(std::string_view key, char separator) {
  return !key.empty() && key.back() == separator;
}

// What begins the keys below `key`: the key itself when it already ends with the separator
// (a volume root), else the key and the separator.
std::string below_prefix(std::string_view key, char separator) {
  std::string prefix(key);
  if (!ends_with_separator(prefix, separator)) prefix += separator;
  return prefix;
}

// The last component: "c:" for the drive root "c:\". The posix root has no component and
// is named "/", as the assistant would write it.
std::string_view directory_name(std::string_view key, char separator) {
  std::string_view trimmed = key;
  if (ends_with_separator(trimmed, separator)) trimmed.remove_suffix(1);
  // Only the posix root "/" trims to nothing, so the untrimmed key is returned and the name is
  // "/".
  if (trimmed.empty()) return key;
  // "/var/log/" trims to "/var/log", whose last separator sits at 4, giving "log"; "c:\" trims to
  // "c:", which has no separator and is returned whole.
  const std::size_t last = trimmed.rfind(separator);
  return last == std::string_view::npos ? trimmed : trimmed.substr(last + 1);
}

// Counts runs of non-separator characters, so leading, trailing or doubled separators add nothing:
// "a//b/" gives 2 and "" gives 0.
std::size_t component_count(std::string_view rest, char separator) {
  std::size_t count = 0;
  bool in_component = false;
  for (const char c : rest) {
    if (c == separator) {
      in_component = false;
    } else if (!in_component) {
      in_component = true;
      ++count;
    }
  }
  return count;
}

// Copies the text into the Json, so the reply does not refer to storage of the tables.
Json text(std::string_view value) { return Json(std::string(value)); }

// One child of a walked directory; path is the key walk recurses with, and files have none because
// they are never walked.
struct TreeItem {
  std::string_view name;
  std::string_view path;  // empty for a file
  Totals totals;
  bool file = false;
};

// What one directory's walk over its items gave.
struct Walked {
  std::uint64_t agg_count = 0;
  std::uint64_t agg_size = 0;
  std::uint64_t more = 0;
  Json children = Json::array();
  bool truncated = false;
};

// No "agg" member at all when nothing was small.
void add_agg(Json& object, const Walked& walked) {
  if (walked.agg_count > 0) object["agg"] = Json{{"n", walked.agg_count}, {"s", walked.agg_size}};
}

// Members are inserted in ascending key order (agg, al, children, more, name, path, s, truncated).
// Empty or zero extras are omitted, and walked is taken by value so its children can be moved in.
Json directory_node(std::string_view name, std::string_view path, Totals totals, Walked walked) {
  Json node = Json::object();
  add_agg(node, walked);
  node["al"] = totals.al;
  if (!walked.children.empty()) node["children"] = std::move(walked.children);
  if (walked.more > 0) node["more"] = walked.more;
  node["name"] = text(name);
  node["path"] = text(path);
  node["s"] = totals.size;
  if (walked.truncated) node["truncated"] = true;
  return node;
}

// One builder serves one reply: budget_ lives across the recursive walk calls, so every level
// draws on the same count.
class TreeBuilder {
 public:
  TreeBuilder(const DirectoryTables& tables, const TreeQuery& query)
      : tables_(tables), query_(query) {}

  // The items of `path`, largest first, expanded `depth` levels deep. One budget serves
  // the whole reply and is spent depth first, in the order the items are listed.
  Walked walk(std::string_view path, int depth) {
    std::vector<TreeItem> items;
    tables_.for_each_child(path, [&](std::string_view key, Totals totals) {
      items.push_back({directory_name(key, query_.separator), key, totals, false});
    });
    for (const RecordedFile& file : tables_.files(path)) {
      // A file's Totals are built from its own size and al.
      items.push_back({file.name, {}, {file.size, file.al}, true});
    }
    // Directories come first and in key order, files in recording order: a stable sort
    // keeps that among equal sizes.
    std::stable_sort(items.begin(), items.end(), [](const TreeItem& a, const TreeItem& b) {
      return a.totals.size > b.totals.size;
    });

    Walked walked;
    std::size_t listed = 0;
    for (const TreeItem& item : items) {
      // Sorted largest first, so once an item is small every later one is small too. Small items
      // go to agg even after the limit or budget is reached.
      const bool small = item.totals.size < query_.min_size;
      if (listed >= kTreeChildrenPerDirectory || budget_ == 0 || small) {
        if (small) {
          ++walked.agg_count;
          walked.agg_size += item.totals.size;
        } else {
          ++walked.more;
          // The per-directory limit is the reply's shape; only the budget cuts.
          if (listed < kTreeChildrenPerDirectory) walked.truncated = true;
        }
        continue;
      }
      // Spent before recursing, so a directory's own entry is paid for before any of its children.
      --budget_;
      ++listed;
      if (item.file) {
        walked.children.push_back(Json{{"al", item.totals.al},
                                       {"file", true},
                                       {"name", text(item.name)},
                                       {"path", ""},
                                       {"s", item.totals.size}});
      } else if (depth < 2) {
        walked.children.push_back(Json{{"al", item.totals.al},
                                       {"name", text(item.name)},
                                       {"path", text(item.path)},
                                       {"s", item.totals.size}});
      } else {
        Walked below = walk(item.path, depth - 1);
        // Passed upward so the root reply's truncated reports a cut anywhere below.
        if (below.truncated) walked.truncated = true;
        walked.children.push_back(
            directory_node(item.name, item.path, item.totals, std::move(below)));
      }
    }
    return walked;
  }

 private:
  const DirectoryTables& tables_;
  const TreeQuery& query_;
  std::size_t budget_ = kTreeReplyBudget;
};

// path views either a table key or a string held in flat_listing's file_paths.
struct FlatEntry {
  std::string_view path;
  std::uint64_t size = 0;
  bool file = false;
};

}  // namespace

Json tree_reply(const DirectoryTables& tables, const TreeQuery& query) {
  // An unrecorded path gives total 0 and rootAl 0.
  const Totals own = tables.totals(query.path).value_or(Totals{});
  TreeBuilder builder(tables, query);
  Walked walked = builder.walk(query.path, query.depth);

  Json reply = Json::object();
  add_agg(reply, walked);
  if (!walked.children.empty()) reply["children"] = std::move(walked.children);
  // Members are again added in ascending key order. Unlike the nodes, truncated is always present.
  reply["depth"] = query.depth;
  reply["min"] = query.min_size;
  if (walked.more > 0) reply["more"] = walked.more;
  reply["note"] = text(kTreeNote);
  reply["path"] = text(query.path);
  reply["rootAl"] = own.al;
  reply["total"] = own.size;
  reply["truncated"] = walked.truncated;
  return reply;
}

std::string flat_listing(const DirectoryTables& tables, const TreeQuery& query) {
  const char separator = query.separator;
  const std::string prefix = below_prefix(query.path, separator);
  // A negative depth is clamped to 0.
  const auto depth = static_cast<std::size_t>(std::max(query.depth, 0));

  std::vector<FlatEntry> entries;
  tables.for_each_below(prefix, [&](std::string_view key, Totals totals) {
    if (totals.size < query.min_size) return;
    // A directory n levels below the path has n components after the prefix. With path "/data" and
    // depth 2, "/data/a/b" (rest "a/b", 2) is kept and "/data/a/b/c" is not.
    if (component_count(key.substr(prefix.size()), separator) <= depth) {
      entries.push_back({key, totals.size, false});
    }
  });

  // A deque's emplace_back never moves earlier elements, so the entries' views into them stay
  // valid as more paths are added.
  std::deque<std::string> file_paths;  // the entries' paths point here
  tables.for_each_file_list([&](std::string_view key, const std::vector<RecordedFile>& files) {
    // The requested directory's own large files are part of its listing, as in the JSON
    // tree: its list is level 0, its files level 1.
    std::size_t level = 0;
    if (key != query.path) {
      // Rejects keys outside the subtree; the length test also drops the prefix itself.
      if (key.size() <= prefix.size() || !key.starts_with(prefix)) return;
      level = component_count(key.substr(prefix.size()), separator);
    }
    // A file sits one level below its directory's list. With depth 2, files of "/data" (level 0)
    // and "/data/a" (level 1) are listed, but those of "/data/a/b" (level 2) are not.
    if (level >= depth) return;
    for (const RecordedFile& file : files) {
      if (file.size < query.min_size) continue;
      std::string& path = file_paths.emplace_back(key);
      // A volume-root key already ends with the separator, so none is doubled.
      if (!ends_with_separator(path, separator)) path += separator;
      path += file.name;
      entries.push_back({path, file.size, true});
    }
  });

  // Only the first kept positions are sorted. Equal sizes go by path, and for an equal path the
  // directory comes before the file (false before true).
  const std::size_t kept = std::min(entries.size(), query.max_lines);
  std::partial_sort(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(kept),
                    entries.end(), [](const FlatEntry& a, const FlatEntry& b) {
                      if (a.size != b.size) return a.size > b.size;
                      if (a.path != b.path) return a.path < b.path;
                      return a.file < b.file;
                    });
  const std::size_t more = entries.size() - kept;

  const Totals own = tables.totals(query.path).value_or(Totals{});
  std::string out = "# ";
  out += query.path;
  out += " 按大小降序 · D=目录 F=文件 · 根合计=";
  out += megabytes_text(own.size);
  out += "MB · depth=";
  out += std::to_string(query.depth);
  out += " min=";
  out += megabytes_text(query.min_size);
  out += "MB · ";
  // The header counts every matching entry, including those beyond max_lines.
  out += std::to_string(entries.size());
  out += " 项\n";
  for (std::size_t i = 0; i < kept; ++i) {
    const FlatEntry& entry = entries[i];
    out += megabytes_text(entry.size);
    out += entry.file ? "MB  F  " : "MB  D  ";
    out += entry.path;
    out += '\n';
  }
  if (more > 0) {
    out += "# （还有 ";
    out += std::to_string(more);
    out += " 项未显示：加大 max、提高 min 或减小 depth）\n";
  }
  return out;
}

std::string megabytes_text(std::uint64_t bytes) {
  constexpr std::uint64_t kMiB = 1048576;
  // In two parts, so that no product can overflow.
  const std::uint64_t tenths = bytes / kMiB * 10 + ((bytes % kMiB) * 10 + kMiB / 2) / kMiB;
  std::string out = std::to_string(tenths / 10);
  out += '.';
  out += static_cast<char>('0' + tenths % 10);
  return out;
}

}  // namespace vastmere::aichannel
