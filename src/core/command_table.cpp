/*
 * Holds the fixed table of page commands: each entry pairs a name with its lane and the argument
 * list the dispatcher checks before a handler runs. The specified commands and the extensions sit
 * in two constant arrays, and lookups search the first before the second.
 */
#include "core/command_table.h"

#include <array>

namespace vastmere {
namespace {

using enum ArgKind;

// Argument lists shared by several commands; each array's order is the order in which the
// dispatcher checks and reports a missing or mistyped argument.
constexpr ArgSpec kRootsFull[] = {{"roots", kPathList}, {"full", kBoolean}};
constexpr ArgSpec kPathOnly[] = {{"path", kPath}};
constexpr ArgSpec kWhich[] = {{"which", kString}};
constexpr ArgSpec kJsonText[] = {{"json", kString}};
constexpr ArgSpec kRoot[] = {{"root", kPath}};
constexpr ArgSpec kSrcDest[] = {{"src", kPath}, {"destRoot", kPath}};
constexpr ArgSpec kRecycle[] = {{"paths", kPathList}, {"progress", kChannel}};
constexpr ArgSpec kPathSelect[] = {{"path", kPath}, {"select", kBoolean}};
constexpr ArgSpec kPathContents[] = {{"path", kPath}, {"contents", kString}};
constexpr ArgSpec kLevelMsg[] = {{"level", kString}, {"msg", kString}};
constexpr ArgSpec kEnabled[] = {{"enabled", kBoolean}};
constexpr ArgSpec kProposalResult[] = {{"id", kString}, {"status", kString}, {"results", kAnyJson}};

// Short aliases that keep each table row on one line.
constexpr Lane kQ = Lane::kQuick;
constexpr Lane kP = Lane::kPool;

// An empty brace list gives a command no arguments, so the dispatcher's argument check passes
// whatever value the page sends for it.
constexpr std::array<CommandSpec, 28> kCommands{{
    {"scan_start", kP, kRootsFull},
    {"scan_stop", kQ, {}},
    {"scan_status", kQ, {}},
    {"scan_priority", kQ, kPathOnly},
    {"scan_refresh", kQ, kPathOnly},
    {"list_volumes", kP, {}},
    {"read_scan_cache", kP, kWhich},
    {"write_scan_cache", kP, kJsonText},
    {"watch_start", kP, kRoot},
    {"watch_stop", kQ, {}},
    {"migrate_check", kP, kSrcDest},
    {"migrate_start", kQ, kSrcDest},
    {"migrate_stop", kQ, {}},
    {"migrate_undo", kQ, kSrcDest},
    {"recycle_delete", kP, kRecycle},
    {"open_in_explorer", kP, kPathSelect},
    {"shell_context_menu", kQ, kPathOnly},
    {"save_text_file", kQ, kPathContents},
    {"show_window", kQ, {}},
    {"relaunch_no_focus", kQ, {}},
    {"app_log", kQ, kLevelMsg},
    {"diag_report", kQ, {}},
    {"ai_channel_info", kQ, {}},
    {"ai_channel_set_enabled", kQ, kEnabled},
    {"ai_channel_reset_token", kQ, {}},
    {"ai_proposal_get", kQ, {}},
    {"ai_proposal_result", kQ, kProposalResult},
    {"ai_snapshot", kP, kJsonText},
}};

constexpr std::array<CommandSpec, 6> kExtensions{{
    {"scan_get_full_speed", kQ, {}},
    {"scan_set_full_speed", kP, kEnabled},
    {"list_directory", kP, kPathOnly},
    {"start_scope", kQ, {}},
    {"migrate_history", kP, {}},
    {"recycle_stop", kQ, {}},
}};

// A linear search over a few dozen entries; the first entry with a matching name wins.
const CommandSpec* find_in(std::span<const CommandSpec> specs, std::string_view name) {
  for (const CommandSpec& spec : specs) {
    if (spec.name == name) return &spec;
  }
  return nullptr;
}

}  // namespace

std::span<const CommandSpec> command_table() { return kCommands; }

std::span<const CommandSpec> extension_commands() { return kExtensions; }

// Example: "start_scope" is absent from the specified list, so the second search returns its
// extension entry, with the quick lane and no arguments.
const CommandSpec* find_command(std::string_view name) {
  const CommandSpec* spec = find_in(kCommands, name);
  return spec != nullptr ? spec : find_in(kExtensions, name);
}

}  // namespace vastmere
