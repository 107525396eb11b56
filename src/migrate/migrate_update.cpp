/*
 * Builds MigrateUpdate values and sends them to the page. make_update fills in the counters and
 * the message, to_json turns an update into an object with one key per field, and emit_update
 * hands that object to the host as a "migrate-update" event.
 */
#include "migrate/migrate_update.h"

#include <utility>

namespace vastmere::migrate {

MigrateUpdate make_update(std::string stage, std::string_view message, std::uint64_t bytes_done,
                          std::uint64_t bytes_total, std::uint64_t files_done,
                          std::uint64_t files_total) {
  MigrateUpdate u;
  u.stage = std::move(stage);
  u.bytes_done = bytes_done;
  u.bytes_total = bytes_total;
  u.files_done = files_done;
  u.files_total = files_total;
  u.message = std::string(message);
  return u;
}

Json to_json(const MigrateUpdate& update) {
  Json out = Json::object();
  out["stage"] = update.stage;
  out["bytes_done"] = update.bytes_done;
  out["bytes_total"] = update.bytes_total;
  out["files_done"] = update.files_done;
  out["files_total"] = update.files_total;
  // Every key is always written, even when current or locked is empty, so the page always gets the
  // full set.
  out["current"] = update.current;
  out["locked"] = update.locked;
  out["message"] = update.message;
  return out;
}

void emit_update(HostServices& host, const MigrateUpdate& update) {
  host.emit("migrate-update", to_json(update));
}

}  // namespace vastmere::migrate
