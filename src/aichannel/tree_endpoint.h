// GET /api/tree: the recorded directories and large files below one directory, as a JSON
// tree several levels deep or as a flat list by size.
#pragma once

#include "aichannel/ai_channel_state.h"
#include "aichannel/channel_query.h"
#include "aichannel/scan_endpoints.h"
#include "aichannel/scan_source.h"

namespace vastmere::aichannel {

EndpointReply get_tree(ScanSource& scans, const Snapshot* snapshot, const QueryParameters& query);

}  // namespace vastmere::aichannel
