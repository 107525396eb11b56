// What a migration and an undo share while they run: their paths, the totals they move,
// the copy's counters, the stop request and the events that report them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/host_services.h"
#include "migrate/migrate_paths.h"
#include "migrate/migrate_state.h"
#include "migrate/migrate_update.h"
#include "migrate/tree_copy.h"
#include "migrate/tree_stats.h"
#include "platform/file_system.h"
#include "platform/path_style.h"

namespace vastmere::migrate {

inline const platform::PathStyle& native_style() { return platform::native_path_style(); }

// The device of the volume holding a path, links followed.
inline std::optional<std::uint64_t> device_of(std::string_view path) {
  auto info = platform::directory_info(std::string(path), true);
  if (!info) return std::nullopt;
  return info->volume;
}

class MigrationRun {
 public:
  MigrationRun(HostServices& host, MigrateState& state, MigratePaths paths)
      : host_(host), state_(state), paths_(std::move(paths)) {}

 protected:
  void emit(const MigrateUpdate& u) { emit_update(host_, u); }
  bool stopped() const { return state_.stop.load(); }
  // An update carrying the copy's counters against the totals.
  MigrateUpdate counted(std::string stage, std::string_view message) const {
    return make_update(std::move(stage), message, context_.bytes_done, totals_.bytes,
                       context_.files_done, totals_.files);
  }
  // Reports the copy's progress with the file just handled.
  void report_progress(std::string_view message) {
    context_.progress = [this, text = std::string(message)](const std::string& current) {
      MigrateUpdate u = counted("copy", text);
      u.current = current;
      emit(u);
    };
  }

  HostServices& host_;
  MigrateState& state_;
  MigratePaths paths_;
  TreeStats totals_;
  CopyContext context_;
};

}  // namespace vastmere::migrate
