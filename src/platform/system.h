// Process-level facilities: identity of the system, the user's folders, the running
// executable, thread priority and secure randomness.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/expected.h"

namespace vastmere::platform {

// "linux x86_64" and the like, as logs and reports show it.
std::string os_description();
// The per-user roaming application-data folder (not created here): $XDG_DATA_HOME or
// ~/.local/share on Linux, %APPDATA% or the known folder RoamingAppData on Windows.
Expected<std::string> roaming_app_data_dir();
// The user's home folder: $HOME on Linux, the known folder Profile on Windows.
Expected<std::string> home_directory();
// Creates a directory with all missing parents: true when it was made, false when it
// already existed. The error is the system's own text ("Not a directory").
// Who may enter a directory that create_directories makes last (its parents are made
// with the system's default).
enum class DirectoryAccess { kDefault, kOwnerOnly };
Expected<bool> create_directories(const std::string& path,
                                  DirectoryAccess access = DirectoryAccess::kDefault);
// Absolute path of the running executable.
Expected<std::string> current_executable_path();
// Starts a detached process; false when it could not be started. It inherits our
// environment, with "NAME=value" entries of extra_environment added or replacing.
bool spawn_detached(const std::string& executable, const std::vector<std::string>& args,
                    const std::vector<std::string>& extra_environment = {});
// Reads an environment variable meant for this process alone and removes it, its value
// overwritten first, so that neither a child process nor a later read finds it.
std::optional<std::string> take_environment_variable(const std::string& name);
// Lowers the calling thread's CPU and I/O priority so long file-system work does not
// starve the user's machine.
void enter_background_mode();
// Lower-case hex text of `bytes` cryptographically random bytes.
std::string random_hex(std::size_t bytes);

}  // namespace vastmere::platform
