#include "scan/baseline_table.h"

#include <algorithm>
#include <stdexcept>

namespace vastmere::scan {
namespace {

bool key_less(const BaselineTable::value_type& a, const BaselineTable::value_type& b) {
  return a.first < b.first;
}

}  // namespace

BaselineTable::BaselineTable(std::initializer_list<value_type> rows) : BaselineTable(Rows(rows)) {}

BaselineTable::BaselineTable(Rows rows) : rows_(std::move(rows)) {
  // A file written by this program is in order already and is only checked.
  if (std::adjacent_find(rows_.begin(), rows_.end(), [](const auto& a, const auto& b) {
        return !(a.first < b.first);
      }) == rows_.end()) {
    return;
  }
  std::stable_sort(rows_.begin(), rows_.end(), key_less);
  // Of equal keys, the last one read wins: move it to the front of its run, then drop the
  // rest.
  auto out = rows_.begin();
  for (auto in = rows_.begin(); in != rows_.end();) {
    auto last = in;
    while (last + 1 != rows_.end() && (last + 1)->first == in->first) ++last;
    if (out != last) *out = std::move(*last);
    ++out;
    in = last + 1;
  }
  rows_.erase(out, rows_.end());
}

BaselineTable BaselineTable::from_sorted_runs(std::vector<Rows> runs) {
  BaselineTable table;
  std::size_t total = 0;
  for (const Rows& run : runs) total += run.size();
  table.rows_.reserve(total);
  std::vector<std::size_t> bounds{0};
  for (Rows& run : runs) {
    std::move(run.begin(), run.end(), std::back_inserter(table.rows_));
    bounds.push_back(table.rows_.size());
  }
  // Neighbouring runs merged pairwise until one is left.
  while (bounds.size() > 2) {
    std::vector<std::size_t> merged{0};
    for (std::size_t i = 0; i + 1 < bounds.size(); i += 2) {
      const std::size_t end = i + 2 < bounds.size() ? bounds[i + 2] : bounds[i + 1];
      std::inplace_merge(table.rows_.begin() + static_cast<std::ptrdiff_t>(bounds[i]),
                         table.rows_.begin() + static_cast<std::ptrdiff_t>(bounds[i + 1]),
                         table.rows_.begin() + static_cast<std::ptrdiff_t>(end), key_less);
      merged.push_back(end);
    }
    bounds = std::move(merged);
  }
  table.rows_.erase(std::unique(table.rows_.begin(), table.rows_.end(),
                                [](const auto& a, const auto& b) { return a.first == b.first; }),
                    table.rows_.end());
  return table;
}

BaselineTable::const_iterator BaselineTable::find(std::string_view key) const {
  const auto at = std::lower_bound(rows_.begin(), rows_.end(), key,
                                   [](const value_type& row, std::string_view wanted) {
                                     return std::string_view(row.first) < wanted;
                                   });
  return at != rows_.end() && at->first == key ? at : rows_.end();
}

const BaselineRow& BaselineTable::at(std::string_view key) const {
  const auto found = find(key);
  if (found == end()) throw std::out_of_range("no baseline row for the key");
  return found->second;
}

BaselineRow& BaselineTable::operator[](std::string_view key) {
  auto at = std::lower_bound(rows_.begin(), rows_.end(), key,
                             [](const value_type& row, std::string_view wanted) {
                               return std::string_view(row.first) < wanted;
                             });
  if (at == rows_.end() || at->first != key) at = rows_.insert(at, {std::string(key), {}});
  return at->second;
}

std::span<const BaselineTable::value_type> BaselineTable::below(std::string_view key,
                                                                char separator) const {
  std::string prefix(key);
  if (prefix.empty() || prefix.back() != separator) prefix.push_back(separator);
  // The keys that begin with the prefix are those from the prefix up to the text that
  // follows every one of them: the prefix with its separator one byte higher.
  std::string beyond = prefix;
  ++beyond.back();
  const auto before = [](const value_type& row, const std::string& wanted) {
    return row.first < wanted;
  };
  auto first = std::lower_bound(rows_.begin(), rows_.end(), prefix, before);
  if (first != rows_.end() && first->first == key) ++first;  // a volume root's own row
  const auto last = std::lower_bound(first, rows_.end(), beyond, before);
  return std::span<const value_type>(rows_).subspan(static_cast<std::size_t>(first - rows_.begin()),
                                                    static_cast<std::size_t>(last - first));
}

}  // namespace vastmere::scan
