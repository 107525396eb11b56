// The commands the page may call: their names, the arguments each one decodes and where
// it runs. The 28 specified commands come first; extensions (docs/extension-commands.md)
// add what the product does beyond them, under the same rules. Handlers are registered
// separately by the modules that own them.
#pragma once

#include <span>
#include <string_view>

namespace vastmere {

// A path is a string that can name a file on this system (no NUL, for one).
enum class ArgKind { kString, kPath, kBoolean, kStringList, kPathList, kChannel, kAnyJson };

// Quick commands answer on the command thread; pool commands do blocking work in the pool.
enum class Lane { kQuick, kPool };

struct ArgSpec {
  std::string_view name;
  ArgKind kind;
};

struct CommandSpec {
  std::string_view name;
  Lane lane;
  std::span<const ArgSpec> args;
};

// The 28 specified commands.
std::span<const CommandSpec> command_table();
// The extensions; no name is also a specified command's.
std::span<const CommandSpec> extension_commands();
// The entry for a name in either list, or nullptr when the application does not know it.
const CommandSpec* find_command(std::string_view name);

}  // namespace vastmere
