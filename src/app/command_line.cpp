/*
 * Reads the program's arguments into a CommandLine. "scan" as the first argument passes the rest
 * on untouched, and "serve" goes to parse_serve. Otherwise --help or --version anywhere wins, and
 * the remaining arguments are --no-focus, directories or an unknown-option error. Usage errors
 * carry a problem text for the caller to print with the usage. start_scope_of turns a given
 * directory or file into an absolute directory.
 */
#include "app/command_line.h"

#include <filesystem>
#include <system_error>

namespace vastmere {

namespace {

constexpr const char* kUsage =
    "usage: vastmere [--no-focus] [DIR]\n"
    "       vastmere serve [--port N] [--no-open]\n"
    "       vastmere scan ROOT... [--incremental] [--polite] [--json]\n"
    "       vastmere --help | --version\n";

constexpr const char* kServeUsage = "usage: vastmere serve [--port N] [--no-open]\n";

CommandLine usage_error(std::string problem) {
  CommandLine line;
  line.mode = CommandLine::Mode::kUsageError;
  line.problem = std::move(problem);
  return line;
}

bool is_help(const std::string& arg) { return arg == "--help" || arg == "-h"; }

// The loop starts at 1 to skip "serve" and returns at the first unknown option, so a bad option
// before --help gives a usage error.
CommandLine parse_serve(const std::vector<std::string>& args) {
  CommandLine line;
  line.mode = CommandLine::Mode::kServe;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (is_help(arg)) {
      line.mode = CommandLine::Mode::kHelp;
      line.help_text = serve_help_text();
      return line;
    }
    if (arg == "--no-open") {
      line.open_browser = false;
    } else if (arg == "--port") {
      // "--port" as the last argument has no value.
      if (i + 1 == args.size()) return usage_error("--port needs a number");
      const std::string& text = args[++i];
      unsigned long port = 0;
      std::size_t used = 0;
      try {
        // stoul throws when there are no digits or the value is out of range; used then becomes 0,
        // and the check below fails.
        port = std::stoul(text, &used);
      } catch (const std::exception&) {
        used = 0;
      }
      // Examples: "80x" stops at 2 of 3 characters, "70000" exceeds 65535, and "+80" would be
      // parsed by stoul but is refused by the sign test.
      if (text.empty() || used != text.size() || port > 65535 || text[0] == '-' || text[0] == '+') {
        return usage_error("invalid port: " + text);
      }
      line.port = static_cast<std::uint16_t>(port);
    } else {
      return usage_error("unknown option: " + arg);
    }
  }
  return line;
}

}  // namespace

std::string usage_text() { return kUsage; }

std::string help_text() {
  return std::string("Vastmere " VASTMERE_VERSION
                     " - see where the space on your disks goes.\n\n") +
         kUsage +
         "\n"
         "  (no command)   open the window; with DIR, scan that directory in it\n"
         "  --no-focus     show the window without taking the keyboard focus\n"
         "  serve          serve the interface to a browser on 127.0.0.1 (no display needed)\n"
         "  scan           scan from the command line and print the totals\n"
         "  -h, --help     show this help (also: vastmere serve --help, vastmere scan --help)\n"
         "  -V, --version  show the version\n"
         "\n"
         "Files are kept in $XDG_DATA_HOME/com.vastmere.app. See vastmere(1).\n";
}

std::string serve_help_text() {
  return std::string(kServeUsage) +
         "  --port N    listen on port N of 127.0.0.1 (default: a free port)\n"
         "  --no-open   do not open a browser; only print the address\n"
         "Prints one line, http://127.0.0.1:PORT/#k=SECRET: the page's address with a secret\n"
         "that is fresh on every start.\n";
}

CommandLine parse_command_line(const std::vector<std::string>& args) {
  CommandLine line;
  // "scan" is checked before help, so "scan --help" reaches the scan command's own parser.
  if (!args.empty() && args[0] == "scan") {
    line.mode = CommandLine::Mode::kScan;
    line.scan_args.assign(args.begin() + 1, args.end());
    return line;
  }
  if (!args.empty() && args[0] == "serve") return parse_serve(args);
  std::vector<std::string> directories;
  for (const std::string& arg : args) {
    // Help and version are looked for before options are checked, so "--bogus --help" prints the
    // help rather than an error.
    if (is_help(arg)) {
      line.mode = CommandLine::Mode::kHelp;
      line.help_text = help_text();
      return line;
    }
    if (arg == "--version" || arg == "-V") {
      line.mode = CommandLine::Mode::kVersion;
      return line;
    }
  }
  for (const std::string& arg : args) {
    if (arg == "--no-focus") {
      line.start.no_focus = true;
    } else if (arg.starts_with("-")) {
      return usage_error("unknown option: " + arg);
    } else {
      directories.push_back(arg);
    }
  }
  // A file manager may hand over several items; the window opens on the first.
  if (!directories.empty()) line.start.scope = directories.front();
  return line;
}

Expected<std::string> start_scope_of(const std::string& given) {
  namespace fs = std::filesystem;
  std::error_code error;
  // canonical fails for a path that does not exist; on success the path is absolute with links
  // resolved.
  fs::path path = fs::canonical(fs::path(given), error);
  if (!error && fs::is_regular_file(path, error)) path = path.parent_path();
  // error is tested again after is_directory, since that call can fail on its own.
  if (error || !fs::is_directory(path, error) || error) {
    return Expected<std::string>::failure("目录不存在：" + given);
  }
  return path.string();
}

}  // namespace vastmere
