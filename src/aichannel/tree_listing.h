// The answers of the tree endpoint, built from the recorded tables: a JSON tree of the
// largest items below a directory, and a flat text list of them by size. Both run while
// the caller holds the tables, so each costs in proportion to what it looks at: the JSON
// tree the children of the directories it lists, the flat list the requested subtree.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "aichannel/scan_source.h"
#include "core/json.h"
#include "platform/path_style.h"

namespace vastmere::aichannel {

// Items named in one JSON reply, over all its levels.
inline constexpr std::size_t kTreeReplyBudget = 2000;
// Items named under one directory of a JSON reply.
inline constexpr std::size_t kTreeChildrenPerDirectory = 200;

struct TreeQuery {
  std::string_view path;         // a recorded directory's key
  int depth = 1;                 // levels below path, 1..8
  std::uint64_t min_size = 0;    // bytes; smaller items are counted together, not named
  std::size_t max_lines = 2000;  // entries of the flat list
  char separator = platform::native_path_style().separator();  // of the keys
};

// The JSON reply: path, total, rootAl, depth, min, the children tree, what was left out
// (agg, more, truncated) and a note for the assistant; members in ascending key order.
Json tree_reply(const DirectoryTables& tables, const TreeQuery& query);

// The flat text: a header line, then "<MB>MB  D|F  <path>" per entry, largest first.
std::string flat_listing(const DirectoryTables& tables, const TreeQuery& query);

// Bytes in MiB with one decimal, rounded half away from zero: 262144 gives "0.3".
std::string megabytes_text(std::uint64_t bytes);

}  // namespace vastmere::aichannel
