// The reuse baseline as a table kept in key order: directory key → (size, al, last-write
// ms). The file stores its rows in that order and the reuse check asks for whole subtrees,
// which in key order are one run each; a walk hands its rows over as a few sorted runs, so
// no hash table is built and nothing is sorted twice. About 60 bytes per directory plus
// its key.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vastmere::scan {

struct BaselineRow {
  std::uint64_t size = 0;
  std::uint64_t al = 0;
  std::uint64_t mtime_ms = 0;
  friend bool operator==(const BaselineRow&, const BaselineRow&) = default;
};

class BaselineTable {
 public:
  using value_type = std::pair<std::string, BaselineRow>;
  using Rows = std::vector<value_type>;
  using const_iterator = Rows::const_iterator;

  BaselineTable() = default;
  // Rows in any order; of two rows with one key the later one stays.
  BaselineTable(std::initializer_list<value_type> rows);
  explicit BaselineTable(Rows rows);
  // Runs each already in key order (a run may repeat a key of another; either row stays).
  static BaselineTable from_sorted_runs(std::vector<Rows> runs);

  std::size_t size() const { return rows_.size(); }
  bool empty() const { return rows_.empty(); }
  const_iterator begin() const { return rows_.begin(); }
  const_iterator end() const { return rows_.end(); }
  const_iterator find(std::string_view key) const;
  bool contains(std::string_view key) const { return find(key) != end(); }
  std::size_t count(std::string_view key) const { return contains(key) ? 1 : 0; }
  // The row of `key`; throws std::out_of_range when there is none.
  const BaselineRow& at(std::string_view key) const;
  // The row of `key`, added when missing (for building small tables).
  BaselineRow& operator[](std::string_view key);
  // Every row whose key lies strictly below `key`: keys that begin with it and then
  // `separator` (or straight after it when it already ends in one). One run, in key order.
  std::span<const value_type> below(std::string_view key, char separator) const;
  // Removes the rows for which `remove(key)` is true; returns how many went.
  template <class Predicate>
  std::size_t erase_if(Predicate remove) {
    return std::erase_if(rows_, [&remove](const value_type& row) { return remove(row.first); });
  }
  void swap(BaselineTable& other) noexcept { rows_.swap(other.rows_); }

 private:
  Rows rows_;  // strictly increasing keys, compared as unsigned bytes
};

}  // namespace vastmere::scan
