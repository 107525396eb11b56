/*
 * Presents the scanner's directory-size and big-file tables through the AI channel's
 * DirectoryTables interface without copying the tables themselves. ScanTables holds references to
 * a ScanState and its DirectoryIndex and converts each entry to the channel's Totals or
 * RecordedFile form as it is read. read_scan_tables is the entry point: it takes both table locks,
 * refreshes the index, and lends a ScanTables to the reader only for the length of that call.
 */
#include "app/scan_tables.h"

#include <mutex>
#include <string>

namespace vastmere {
namespace {

aichannel::Totals totals_of(const scan::DirTotals& totals) { return {totals.size, totals.al}; }

// Builds a fresh vector on each call, so every lookup of a file list copies each recorded file
// once.
std::vector<aichannel::RecordedFile> recorded(const std::vector<scan::BigFile>& files) {
  std::vector<aichannel::RecordedFile> out;
  out.reserve(files.size());
  for (const scan::BigFile& file : files) out.push_back({file.name, file.size, file.al});
  return out;
}

}  // namespace

ScanTables::ScanTables(const scan::ScanState& state, const scan::DirectoryIndex& index)
    : state_(state), index_(index) {}

// A key absent from dir_sizes gives nullopt rather than zero totals, so callers can tell it apart
// from a directory whose totals are zero.
std::optional<aichannel::Totals> ScanTables::totals(std::string_view key) const {
  const auto found = state_.dir_sizes.find(std::string(key));
  if (found == state_.dir_sizes.end()) return std::nullopt;
  return totals_of(found->second);
}

void ScanTables::for_each_child(
    std::string_view key,
    const std::function<void(std::string_view, aichannel::Totals)>& visit) const {
  index_.for_each_child(key, [&visit](const std::string& child, const scan::DirTotals& totals) {
    visit(child, totals_of(totals));
  });
}

void ScanTables::for_each_below(
    std::string_view prefix,
    const std::function<void(std::string_view, aichannel::Totals)>& visit) const {
  index_.for_each_below(prefix, [&visit](const std::string& key, const scan::DirTotals& totals) {
    visit(key, totals_of(totals));
  });
}

// An absent key gives an empty list, the same as a directory whose recorded list is empty.
std::vector<aichannel::RecordedFile> ScanTables::files(std::string_view key) const {
  const auto found = state_.big_files.find(std::string(key));
  if (found == state_.big_files.end()) return {};
  return recorded(found->second);
}

void ScanTables::for_each_file_list(
    const std::function<void(std::string_view, const std::vector<aichannel::RecordedFile>&)>& visit)
    const {
  for (const auto& [key, files] : state_.big_files) visit(key, recorded(files));
}

void read_scan_tables(scan::ScanState& state,
                      const std::function<void(const aichannel::DirectoryTables&)>& read) {
  std::lock_guard sizes(state.dir_sizes_mutex);
  std::lock_guard files(state.big_files_mutex);
  // Refreshed while both locks are held, so the index the reader walks matches the tables it
  // reads.
  state.dir_index.refresh(state);
  read(ScanTables(state, state.dir_index));
}

}  // namespace vastmere
