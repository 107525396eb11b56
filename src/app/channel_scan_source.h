// The AI channel's view of the scanner: its state read under the scanner's own locks, in
// their order, and scans started with the channel's mark.
#pragma once

#include "aichannel/scan_source.h"
#include "core/host_services.h"
#include "scan/scan_state.h"

namespace vastmere {

class ChannelScanSource final : public aichannel::ScanSource {
 public:
  ChannelScanSource(scan::ScanState& state, HostServices& host) : state_(state), host_(host) {}

  aichannel::ScanFacts facts() override;
  bool all_recorded(const std::vector<std::string>& keys) override;
  void read_tables(const std::function<void(const aichannel::DirectoryTables&)>& read) override;
  Expected<std::uint64_t> start_scan(const std::vector<std::string>& roots, bool full) override;

 private:
  scan::ScanState& state_;
  HostServices& host_;
};

}  // namespace vastmere
