// Whether a directory's totals may be taken over from the baseline: its own last-write time
// and that of every directory below it that the baseline holds must be as recorded. A file
// added, removed or renamed anywhere below changes the time of the directory that holds it,
// so the check sees it without listing anything. Each directory below is looked at (one
// stat) at most once per walk, however many of its ancestors ask. Any thread may ask.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "scan/baseline_table.h"

namespace vastmere::scan {

class ReuseCheck {
 public:
  // `separator` joins a key to the names below it; the keys of the table must name their
  // directories on this system (the native style's keys do).
  ReuseCheck(std::shared_ptr<const BaselineTable> table, char separator);

  struct Reusable {
    BaselineRow row;                                   // the directory's own recorded totals
    std::span<const BaselineTable::value_type> below;  // every directory under it
  };

  // The directory `key`, last written at `mtime_ms` and on `volume`, is reusable when its row
  // holds that time and every row below still describes a directory on that volume with
  // its recorded time. A time of 0 (unknown) never matches.
  std::optional<Reusable> check(const std::string& key, std::uint64_t mtime_ms,
                                std::uint64_t volume);

 private:
  enum : std::uint8_t { kUnknown, kSame, kChanged };

  bool still_same(const BaselineTable::value_type& row, std::uint64_t volume);

  // Constant after construction.
  const std::shared_ptr<const BaselineTable> table_;
  const char separator_;

  // What was found of each row, by its place in the table; a rare race only repeats a look.
  std::unique_ptr<std::atomic<std::uint8_t>[]> found_;
};

}  // namespace vastmere::scan
