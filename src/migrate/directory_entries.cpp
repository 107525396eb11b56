/*
 * Reads a directory's whole listing into a vector before returning, so callers can remove or
 * rename entries while going through it. The first failure, of the directory lookup or of the
 * listing, is returned as it came.
 */
#include "migrate/directory_entries.h"

#include <string_view>

namespace vastmere::migrate {

Expected<std::vector<DirectoryEntry>> directory_entries(const std::string& dir) {
  using Result = Expected<std::vector<DirectoryEntry>>;
  auto info = platform::directory_info(dir, false);
  if (!info) return Result::failure(info.error());
  auto listing = platform::list_directory(dir, false, info->volume);
  if (!listing) return Result::failure(listing.error());
  std::vector<DirectoryEntry> entries;
  std::string_view name;
  platform::EntryInfo entry;
  while (listing.value()->next(name, entry)) entries.push_back({std::string(name), entry});
  return entries;
}

}  // namespace vastmere::migrate
