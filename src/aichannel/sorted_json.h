// Our JSON keeps members in the order they were added; what the channel writes lists them
// in ascending key order, at every level, also for values that came from outside.
#pragma once

#include "core/json.h"

namespace vastmere::aichannel {

Json with_sorted_keys(Json value);

}  // namespace vastmere::aichannel
