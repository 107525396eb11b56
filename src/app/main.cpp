// Process entry: `vastmere [--no-focus]` starts the desktop window (or the browser host
// when no display is available); `vastmere serve [--port N] [--no-open]` starts the
// browser host.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/application.h"
#include "app/scan_command_line.h"
#include "diag/crash_hook.h"
#include "host/browser_host.h"
#include "platform/termination.h"
#ifdef VASTMERE_HAS_DESKTOP
#include "host/desktop_host.h"
#endif

namespace {

int usage(const char* problem) {
  std::fprintf(stderr,
               "%s\nusage: vastmere [--no-focus]\n"
               "       vastmere serve [--port N] [--no-open]\n"
               "       vastmere scan ROOT... [--incremental] [--polite] [--json]\n",
               problem);
  return 2;
}

std::atomic<vastmere::HostServices*> running_host = nullptr;

int run_host(vastmere::host::Host& host, const vastmere::StartOptions& options) {
  vastmere::Application app(host, options);
  running_host = &host;
  const int code = host.run(app);
  running_host = nullptr;
  return code;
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
  if (!args.empty() && args[0] == "scan") {
    return vastmere::run_scan_command_line({args.begin() + 1, args.end()}, running_host);
  }
  vastmere::host::BrowserOptions browser;
  if (handoff) {
    // Relaunched from a browser host: serve the open page on its address and secret, as
    // soon as the process before us has let go of the port.
    browser.port = handoff->port;
    browser.secret = handoff->secret;
    browser.open_browser = false;
    browser.listen_wait = std::chrono::seconds(10);
    vastmere::host::BrowserHost host(browser);
    return run_host(host, vastmere::parse_start_options(args));
  }
  if (!args.empty() && args[0] == "serve") {
    for (std::size_t i = 1; i < args.size(); ++i) {
      if (args[i] == "--no-open") {
        browser.open_browser = false;
      } else if (args[i] == "--port" && i + 1 < args.size()) {
        try {
          std::size_t used = 0;
          unsigned long port = std::stoul(args[++i], &used);
          if (used != args[i].size() || port > 65535) return usage("invalid port");
          browser.port = static_cast<unsigned short>(port);
        } catch (const std::exception&) {
          return usage("invalid port");
        }
      } else {
        return usage(("unknown option: " + args[i]).c_str());
      }
    }
    vastmere::host::BrowserHost host(browser);
    return run_host(host, {});
  }

  const vastmere::StartOptions options = vastmere::parse_start_options(args);
#ifdef VASTMERE_HAS_DESKTOP
  if (auto desktop = vastmere::host::make_desktop_host(argc, argv)) {
    return run_host(*desktop, options);
  }
#endif
  std::fprintf(stderr, "no display available: starting the browser host\n");
  vastmere::host::BrowserHost host(browser);
  return run_host(host, options);
}
