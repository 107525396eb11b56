/*
 * Registers the page's two diagnostic commands; the diag_report handler keeps a reference to
 * `state`, so the state must stay alive as long as that handler can be called.
 */
#include "diag/diag_commands.h"

#include "diag/diag_report.h"
#include "diag/session_log.h"

namespace vastmere::diag {

void register_diag_commands(Dispatcher& dispatcher, DiagState& state) {
  // Logging never fails towards the page.
  dispatcher.handle("app_log", [](const CommandArgs& args) -> Reply {
    app_log(args.string("level"), args.string("msg"));
    return Reply::ok(nullptr);
  });
  dispatcher.handle("diag_report", [&state](const CommandArgs&) -> Reply {
    return Reply::ok(diag_report(state));
  });
}

}  // namespace vastmere::diag
