#include "scan/volumes_command.h"

namespace vastmere::scan {

Json volumes_to_json(const std::vector<platform::VolumeRecord>& volumes) {
  Json out = Json::array();
  for (const auto& volume : volumes) {
    Json record = Json::object();
    record["mount"] = volume.mount;
    record["label"] = volume.label;
    record["fs"] = volume.fs;
    record["free_bytes"] = volume.free_bytes;
    record["total_bytes"] = volume.total_bytes;
    out.push_back(std::move(record));
  }
  return out;
}

void register_volume_commands(Dispatcher& dispatcher) {
  // Never an error: a volume that cannot be read is simply not listed.
  dispatcher.handle("list_volumes", [](const CommandArgs&) -> Reply {
    return Reply::ok(volumes_to_json(platform::list_volumes()));
  });
}

}  // namespace vastmere::scan
