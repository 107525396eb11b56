// The list_volumes command: the machine's volumes for the scope drop-down and the
// migration dialog.
#pragma once

#include <vector>

#include "core/dispatcher.h"
#include "core/json.h"
#include "platform/volumes.h"

namespace vastmere::scan {

// An array of {mount, label, fs, free_bytes, total_bytes}, members in that order.
Json volumes_to_json(const std::vector<platform::VolumeRecord>& volumes);

void register_volume_commands(Dispatcher& dispatcher);

}  // namespace vastmere::scan
