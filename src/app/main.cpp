// Process entry: `vastmere [--no-focus] [DIR]` starts the desktop window (or the browser
// host when no display is available); `vastmere serve [--port N] [--no-open]` starts the
// browser host; `vastmere scan ROOT...` scans from the command line.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/application.h"
#include "app/command_line.h"
#include "app/scan_command_line.h"
#include "core/data_dir_owner.h"
#include "diag/crash_hook.h"
#include "host/browser_host.h"
#include "platform/termination.h"
#ifdef VASTMERE_HAS_DESKTOP
#include "host/desktop_host.h"
#endif

namespace {

std::atomic<vastmere::HostServices*> running_host = nullptr;

int run_host(vastmere::host::Host& host, const vastmere::StartOptions& options) {
  vastmere::Application app(host, options);
  running_host = &host;
  const int code = host.run(app);
  running_host = nullptr;
  return code;
}

// Before anything reads or writes the data directory: a run whose data directory another
// user can reach would hand them the AI channel's secret.
bool data_directory_refused() {
  const auto refusal = vastmere::data_directory_refusal();
  if (!refusal) return false;
  std::fprintf(stderr, "%s\n", refusal->c_str());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // First of all, before any thread or child could see the secret in the environment.
  const auto handoff = vastmere::host::take_browser_handoff();
  vastmere::diag::install_crash_hook();
  // A second interrupt while the first is being handled ends the process at once.
  vastmere::platform::route_termination_requests([] {
    static std::atomic<bool> asked = false;
    vastmere::HostServices* host = running_host;
    if (host == nullptr || asked.exchange(true)) std::_Exit(130);
    host->exit_application(0);
  });
  std::vector<std::string> args(argv + 1, argv + argc);
  vastmere::host::BrowserOptions browser;
  if (handoff) {
    if (data_directory_refused()) return 1;
    // Relaunched from a browser host: serve the open page on its address and secret, as
    // soon as the process before us has let go of the port.
    browser.port = handoff->port;
    browser.secret = handoff->secret;
    browser.open_browser = false;
    browser.listen_wait = std::chrono::seconds(10);
    vastmere::host::BrowserHost host(browser);
    return run_host(host, vastmere::parse_start_options(args));
  }
  vastmere::CommandLine line = vastmere::parse_command_line(args);
  using Mode = vastmere::CommandLine::Mode;
  const bool runs =
      line.mode == Mode::kScan || line.mode == Mode::kServe || line.mode == Mode::kWindow;
  if (runs && data_directory_refused()) return 1;
  switch (line.mode) {
    case Mode::kHelp:
      std::fputs(line.help_text.c_str(), stdout);
      return 0;
    case Mode::kVersion:
      std::puts("vastmere " VASTMERE_VERSION);
      return 0;
    case Mode::kUsageError:
      std::fprintf(stderr, "%s\n%s", line.problem.c_str(), vastmere::usage_text().c_str());
      return 2;
    case Mode::kScan:
      return vastmere::run_scan_command_line(line.scan_args, running_host);
    case Mode::kServe: {
      if (line.port) browser.port = *line.port;
      browser.open_browser = line.open_browser;
      vastmere::host::BrowserHost host(browser);
      return run_host(host, {});
    }
    case Mode::kWindow:
      break;
  }
  if (!line.start.scope.empty()) {
    auto scope = vastmere::start_scope_of(line.start.scope);
    if (!scope) {
      std::fprintf(stderr, "%s\n", scope.error().c_str());
      return 1;
    }
    line.start.scope = scope.value();
  }
  const vastmere::StartOptions& options = line.start;
#ifdef VASTMERE_HAS_DESKTOP
  if (auto desktop = vastmere::host::make_desktop_host(argc, argv)) {
    return run_host(*desktop, options);
  }
#endif
  std::fprintf(stderr, "no display available: starting the browser host\n");
  vastmere::host::BrowserHost host(browser);
  return run_host(host, options);
}
