/*
 * Serialises one ScanEntry to a JSON object, and a vector of them to an array in the vector's
 * order; the array form is what a scan-batch event carries.
 */
#include "scan/scan_entry.h"

namespace vastmere::scan {

Json to_json(const ScanEntry& entry) {
  Json out = Json::object();
  out["path"] = entry.path;
  out["parent"] = entry.parent;
  out["name"] = entry.name;
  out["size"] = entry.size;
  out["al"] = entry.al;
  out["done"] = entry.done;
  out["file"] = entry.file;
  // An omitted flag stands for false, which keeps each record in a large batch smaller.
  if (entry.dup) out["dup"] = true;
  if (entry.cloud) out["cloud"] = true;
  if (entry.denied) out["denied"] = true;
  if (entry.summarized) out["summarized"] = true;
  return out;
}

Json to_json(const std::vector<ScanEntry>& entries) {
  Json out = Json::array();
  for (const ScanEntry& entry : entries) out.push_back(to_json(entry));
  return out;
}

}  // namespace vastmere::scan
