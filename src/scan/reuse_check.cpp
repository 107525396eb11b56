/*
 * Decides whether a directory's recorded totals still hold by comparing its own recorded time,
 * then each row below it, against a fresh stat, caching each row's verdict in found_ by its index
 * so that later asks from other ancestors reuse it.
 */
#include "scan/reuse_check.h"

#include "platform/file_system.h"

namespace vastmere::scan {

ReuseCheck::ReuseCheck(std::shared_ptr<const BaselineTable> table, char separator)
    : table_(std::move(table)),
      separator_(separator),
      found_(std::make_unique<std::atomic<std::uint8_t>[]>(table_->size())) {}

std::optional<ReuseCheck::Reusable> ReuseCheck::check(const std::string& key,
                                                      std::uint64_t mtime_ms,
                                                      std::uint64_t volume) {
  // Without this return, a row recorded with time 0 would match a caller's unknown time of 0.
  if (mtime_ms == 0) return std::nullopt;
  const auto own = table_->find(key);
  if (own == table_->end() || own->second.mtime_ms != mtime_ms) return std::nullopt;
  const auto below = table_->below(key, separator_);
  // In key order, so a change near the top of the run ends the check early; the rows
  // after it are looked at when a subdirectory asks.
  for (const auto& row : below) {
    // One changed or vanished directory anywhere below makes the whole directory unreusable.
    if (!still_same(row, volume)) return std::nullopt;
  }
  return Reusable{own->second, below};
}

bool ReuseCheck::still_same(const BaselineTable::value_type& row, std::uint64_t volume) {
  // The index is the row's distance from the table's first row, so `row` must refer into this
  // table's own storage.
  std::atomic<std::uint8_t>& found = found_[static_cast<std::size_t>(&row - &*table_->begin())];
  std::uint8_t seen = found.load(std::memory_order_relaxed);
  // Two threads may both see kUnknown and both stat the directory; the later store wins.
  if (seen == kUnknown) {
    bool same = false;
    if (row.second.mtime_ms != 0) {
      const auto now = platform::directory_info(row.first, false);
      // A failed lookup, another volume or another time all count as changed.
      same = now && now->volume == volume && now->mtime_ms == row.second.mtime_ms;
    }
    seen = same ? kSame : kChanged;
    found.store(seen, std::memory_order_relaxed);
  }
  return seen == kSame;
}

}  // namespace vastmere::scan
