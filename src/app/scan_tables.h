// The scanner's result tables as the AI channel reads them.
#pragma once

#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "aichannel/scan_source.h"
#include "scan/directory_index.h"
#include "scan/scan_state.h"

namespace vastmere {

// Valid only while its creator holds dir_sizes_mutex and big_files_mutex and the index
// is fresh for the tables.
class ScanTables final : public aichannel::DirectoryTables {
 public:
  ScanTables(const scan::ScanState& state, const scan::DirectoryIndex& index);

  std::optional<aichannel::Totals> totals(std::string_view key) const override;
  void for_each_child(
      std::string_view key,
      const std::function<void(std::string_view, aichannel::Totals)>& visit) const override;
  void for_each_below(
      std::string_view prefix,
      const std::function<void(std::string_view, aichannel::Totals)>& visit) const override;
  std::vector<aichannel::RecordedFile> files(std::string_view key) const override;
  void for_each_file_list(
      const std::function<void(std::string_view, const std::vector<aichannel::RecordedFile>&)>&
          visit) const override;

 private:
  const scan::ScanState& state_;
  const scan::DirectoryIndex& index_;
};

// Locks both tables (dir_sizes first), brings the state's index up to date and runs `read`.
void read_scan_tables(scan::ScanState& state,
                      const std::function<void(const aichannel::DirectoryTables&)>& read);

}  // namespace vastmere
