#include "migrate/tree_stats.h"

#include <memory>
#include <string_view>
#include <vector>

#include "migrate/migrate_paths.h"
#include "platform/file_system.h"
#include "platform/path_style.h"

namespace vastmere::migrate {
namespace {

using platform::EntryInfo;
using platform::EntryKind;

// A directory, not followed when a link; nothing when it cannot be listed, also when its
// names could be read but not one of them looked up.
std::unique_ptr<platform::DirectoryListing> open_below(const std::string& directory) {
  auto opened = platform::open_directory(directory);
  return opened ? std::move(opened.value().listing) : nullptr;
}

// The start may be a link to a directory, as a junction's own listing is its target's.
std::unique_ptr<platform::DirectoryListing> open_start(const std::string& directory) {
  const auto own = platform::entry_info(directory);
  if (own && own->kind == EntryKind::kLink) {
    const auto info = platform::directory_info(directory, true);
    if (!info) return nullptr;
    auto listing = platform::list_directory(directory, true, info->volume);
    return listing ? std::move(listing.value()) : nullptr;
  }
  return open_below(directory);
}

constexpr std::size_t kSpecialNamed = 5;

}  // namespace

TreeStats tree_stats(const std::string& directory, const std::atomic<bool>& stop,
                     DirectoryIdentities* directories) {
  TreeStats stats;
  if (stop.load()) return stats;
  const platform::PathStyle& style = platform::native_path_style();
  // Depth first by an explicit stack: a tree of any depth costs memory, not call stack.
  std::vector<std::string> pending;
  std::unique_ptr<platform::DirectoryListing> listing = open_start(directory);
  std::string current = directory;
  while (!stop.load()) {
    if (listing == nullptr) {
      ++stats.unreadable;
    } else {
      std::string_view name;
      EntryInfo info;
      while (!stop.load() && listing->next(name, info)) {
        switch (info.kind) {
          case EntryKind::kLink:
          case EntryKind::kMountPoint:
            stats.has_link = true;
            break;
          case EntryKind::kDirectory:
            pending.push_back(child_path(current, name, style));
            if (directories) directories->emplace(info.identity.volume, info.identity.index);
            break;
          case EntryKind::kFile:
            stats.bytes += info.size;
            ++stats.files;
            if (info.special && stats.special_count++ < kSpecialNamed) {
              stats.special.push_back(child_path(current, name, style));
            }
            break;
        }
      }
    }
    if (pending.empty()) break;
    current = std::move(pending.back());
    pending.pop_back();
    listing = open_below(current);
  }
  return stats;
}

}  // namespace vastmere::migrate
