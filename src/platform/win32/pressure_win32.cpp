// Windows keeps no pressure-stall totals: walks fall back to their fixed pacing.
#include "platform/pressure.h"

namespace vastmere::platform {

std::optional<StallTotals> read_stall_totals() { return std::nullopt; }

}  // namespace vastmere::platform
