#include "core/abandoned_temporaries.h"

#include <string_view>

#include "core/data_dir.h"
#include "platform/state_files.h"

namespace vastmere {
namespace {

// Every file of the data directory that is replaced whole; the logs are only appended to.
constexpr std::string_view kStateFiles[] = {
    "scan-cache.json",  "scan-cache.prev.json", "scan-baseline.json",  "ai-channel.json",
    "ai-proposal.json", "scan-speed.json",      "migrate-switch.json", "migrate-journal.json",
};

}  // namespace

std::size_t remove_abandoned_temporaries() {
  const auto directory = data_directory();
  if (!directory) return 0;
  return platform::remove_abandoned_temporaries(*directory, kStateFiles);
}

}  // namespace vastmere
