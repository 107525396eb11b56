#include "scan/list_directory.h"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/file_system.h"
#include "platform/path_style.h"
#include "platform/path_text.h"

namespace vastmere::scan {
namespace {

using platform::EntryInfo;
using platform::EntryKind;

struct Listed {
  std::string name;
  std::uint64_t size = 0;
  std::uint64_t al = 0;
  std::uint64_t mtime_ms = 0;
  const char* kind = "file";
  bool dup = false;
};

// Largest first, then by name: names are unique in a directory, so the order is total and
// the cut at the cap does not depend on the listing's order.
bool ranks_before(const Listed& a, const Listed& b) {
  if (a.size != b.size) return a.size > b.size;
  return a.name < b.name;
}

const char* kind_text(const EntryInfo& info) {
  switch (info.kind) {
    case EntryKind::kDirectory:
    case EntryKind::kMountPoint:
      return "dir";
    case EntryKind::kLink:
      return "link";
    case EntryKind::kFile:
      break;
  }
  return info.special ? "other" : "file";
}

// Spaces belong to names here: unlike the other path arguments nothing is trimmed, so
// the listing is of exactly the directory the page names.
std::string listing_path(std::string_view text, const platform::PathStyle& style) {
  std::string path = platform::collapse_runs(text, style.separator());
  while (path.size() > 1 && path.back() == style.separator()) path.pop_back();
  return path;
}

std::string joined(const std::string& directory, std::string_view name, char separator) {
  std::string path = directory;
  if (path.back() != separator) path += separator;
  path += name;
  return path;
}

// Which names of a multi-link file carry its data: the one the scan counted it under
// when the scan remembers it in another directory, else the first name in this listing
// (the order in which a walk of this directory meets them).
class LinkCount {
 public:
  LinkCount(ScanState& state, std::string key) : state_(state), key_(std::move(key)) {}

  bool is_dup(const platform::FileIdentity& identity) {
    if (!seen_.insert({identity.volume, identity.index}).second) return true;
    std::lock_guard lock(state_.file_identities_mutex);
    const auto it = state_.file_identities.find(identity);
    return it != state_.file_identities.end() && it->second != nullptr && *it->second != key_;
  }

 private:
  ScanState& state_;
  const std::string key_;
  std::set<std::pair<std::uint64_t, std::uint64_t>> seen_;
};

std::string open_error(const platform::OpenFailure& failure, const std::string& path) {
  using Reason = platform::OpenFailure::Reason;
  switch (failure.reason) {
    case Reason::kMissing:
      return "目录不存在：" + path;
    case Reason::kNotDirectory:
      return "不是目录：" + path;
    case Reason::kDenied:
      return "无权读取目录：" + path;
    case Reason::kOther:
      break;
  }
  return "无法读取目录 " + path + "：" + failure.text;
}

Json entry_json(const Listed& item, const std::string& directory, char separator) {
  Json entry = Json::object();
  entry["name"] = item.name;
  entry["path"] = joined(directory, item.name, separator);
  entry["size"] = item.size;
  entry["al"] = item.al;
  entry["mtime_ms"] = item.mtime_ms;
  entry["kind"] = item.kind;
  if (item.dup) entry["dup"] = true;
  return entry;
}

}  // namespace

Expected<Json> list_directory_entries(const std::string& path_arg, ScanState& state) {
  const platform::PathStyle& style = platform::native_path_style();
  if (!style.is_local_drive_path(path_arg)) {
    return Expected<Json>::failure("目录不存在或不是绝对路径：" + path_arg);
  }
  const std::string directory = listing_path(path_arg, style);
  auto opened = platform::open_directory(directory);
  if (!opened) return Expected<Json>::failure(open_error(opened.error(), directory));

  LinkCount links(state, style.key(directory));
  // The largest entries so far, kept as a heap whose front ranks last; whatever leaves it
  // goes to the rest. A directory of a million files costs only the kept entries.
  std::vector<Listed> kept;
  std::uint64_t rest_count = 0;
  std::uint64_t rest_size = 0;
  std::uint64_t rest_al = 0;
  std::string_view name;
  EntryInfo info;
  while (opened.value().listing->next(name, info)) {
    Listed item{std::string(name), info.size, info.allocated, info.mtime_ms, kind_text(info)};
    if (info.multi_link && links.is_dup(info.identity)) {
      item.dup = true;
      item.size = item.al = 0;
    }
    kept.push_back(std::move(item));
    std::push_heap(kept.begin(), kept.end(), ranks_before);
    if (kept.size() > kListedEntriesMax) {
      std::pop_heap(kept.begin(), kept.end(), ranks_before);
      const Listed& dropped = kept.back();
      ++rest_count;
      rest_size += dropped.size;
      rest_al += dropped.al;
      kept.pop_back();
    }
  }
  std::sort_heap(kept.begin(), kept.end(), ranks_before);

  Json entries = Json::array();
  for (const Listed& item : kept) entries.push_back(entry_json(item, directory, style.separator()));
  Json rest = Json::object();
  rest["count"] = rest_count;
  rest["size"] = rest_size;
  rest["al"] = rest_al;
  Json reply = Json::object();
  reply["path"] = directory;
  reply["entries"] = std::move(entries);
  reply["rest"] = std::move(rest);
  return reply;
}

void register_list_directory_command(Dispatcher& dispatcher, ScanState& state) {
  dispatcher.handle("list_directory", [&state](const CommandArgs& args) {
    auto listed = list_directory_entries(args.string("path"), state);
    if (!listed) return Reply::error(listed.error());
    return Reply::ok(std::move(listed.value()));
  });
}

}  // namespace vastmere::scan
