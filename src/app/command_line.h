// The program's command line: which way it runs (window, browser host, command-line scan)
// and the conventions every command-line program keeps (--help, --version, exit 2 on a
// usage error).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/application.h"
#include "platform/expected.h"

namespace vastmere {

struct CommandLine {
  enum class Mode { kWindow, kServe, kScan, kHelp, kVersion, kUsageError };
  Mode mode = Mode::kWindow;
  StartOptions start;                  // kWindow
  std::optional<std::uint16_t> port;   // kServe
  bool open_browser = true;            // kServe
  std::vector<std::string> scan_args;  // kScan: everything after "scan"
  std::string help_text;               // kHelp: the usage of the command asked about
  std::string problem;                 // kUsageError
};

CommandLine parse_command_line(const std::vector<std::string>& args);

// "usage: …" of every way to run the program.
std::string usage_text();
// What --help prints.
std::string help_text();
std::string serve_help_text();

// The directory a window opens on, from what was given (a directory, or a file whose folder
// is meant, as a file manager may pass): absolute and with links resolved. An error text
// when there is no such directory.
Expected<std::string> start_scope_of(const std::string& given);

}  // namespace vastmere
