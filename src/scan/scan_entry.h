// ScanEntry: the record the scanner sends to the page for one measured path.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/json.h"

namespace vastmere::scan {

struct ScanEntry {
  std::string path;
  std::string parent;  // empty for a root without a parent
  std::string name;
  std::uint64_t size = 0;
  std::uint64_t al = 0;
  bool done = false;
  bool file = false;
  bool dup = false;
  bool cloud = false;
  bool denied = false;
  bool summarized = false;
};

// Members in their fixed order; the four flags only when true.
Json to_json(const ScanEntry& entry);
Json to_json(const std::vector<ScanEntry>& entries);

// Receives the records of a walk in batches (the host's scan-batch event in the app,
// standard output on the command line, a vector in tests). Called from walker threads,
// one batch at a time.
using RecordSink = std::function<void(std::vector<ScanEntry>&& batch)>;

}  // namespace vastmere::scan
