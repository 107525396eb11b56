// The 28 commands the page may call: their names, the arguments each one decodes and
// where it runs. Handlers are registered separately by the modules that own them.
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

std::span<const CommandSpec> command_table();
// The entry for a name, or nullptr when the application does not know it.
const CommandSpec* find_command(std::string_view name);

}  // namespace vastmere
