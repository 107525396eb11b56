// The keys of ScanState::dir_sizes in byte order, so that a directory's children and
// subtree are found by range instead of by a pass over the whole table. It points into the
// table's nodes, which stay put while the table grows; any insert or erase bumps
// dir_sizes_generation, and refresh() rebuilds the order when that has moved.
//
// Every call must be made with dir_sizes_mutex held, refresh() first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vastmere::scan {

struct DirTotals;
struct ScanState;

class DirectoryIndex {
 public:
  using Visit = std::function<void(const std::string& key, const DirTotals& totals)>;

  // The separator of the keys; the native one unless a test asks for another style.
  DirectoryIndex();
  explicit DirectoryIndex(char separator);

  // Rebuilds the order when dir_sizes changed since the last build.
  void refresh(const ScanState& state);

  // The directories directly below `key`, in key order.
  void for_each_child(std::string_view key, const Visit& visit) const;
  // Every key that begins with `prefix` and is longer, in key order.
  void for_each_below(std::string_view prefix, const Visit& visit) const;

  std::size_t size() const { return entries_.size(); }

 private:
  using Entry = std::pair<const std::string, DirTotals>;

  using Position = std::vector<const Entry*>::const_iterator;

  // The first entry from `from` on whose key does not sort before `text`.
  Position seek(Position from, std::string_view text) const;

  char separator_;
  std::vector<const Entry*> entries_;
  std::optional<std::uint64_t> built_generation_;
  std::size_t built_size_ = 0;
};

}  // namespace vastmere::scan
