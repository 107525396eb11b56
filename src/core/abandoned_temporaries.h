// Start-up clean-up of the data directory: a run that ended in the middle of replacing a
// state file leaves that write's temporary file behind.
#pragma once

#include <cstddef>

namespace vastmere {

// Removes the temporary files of interrupted state-file writes from the data directory;
// the state files themselves and anything else there stay. How many went.
std::size_t remove_abandoned_temporaries();

}  // namespace vastmere
