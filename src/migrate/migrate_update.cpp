#include "migrate/migrate_update.h"

namespace vastmere::migrate {

Json to_json(const MigrateUpdate& update) {
  Json out = Json::object();
  out["stage"] = update.stage;
  out["bytes_done"] = update.bytes_done;
  out["bytes_total"] = update.bytes_total;
  out["files_done"] = update.files_done;
  out["files_total"] = update.files_total;
  out["current"] = update.current;
  out["locked"] = update.locked;
  out["message"] = update.message;
  return out;
}

void emit_update(HostServices& host, const MigrateUpdate& update) {
  host.emit("migrate-update", to_json(update));
}

}  // namespace vastmere::migrate
