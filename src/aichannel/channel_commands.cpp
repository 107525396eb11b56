/*
 * Registers the page's four AI channel commands on a dispatcher. Each handler captures the shared
 * state by reference, so that state must outlive the dispatcher. reset_token puts the new token in
 * memory under the writer lock, then saves it outside the lock.
 */
#include "aichannel/channel_commands.h"

#include <mutex>
#include <string>

#include "aichannel/channel_token.h"
#include "aichannel/snapshot_store.h"

namespace vastmere::aichannel {

void reset_token(AiChannelState& state) {
  std::string token = new_token();
  {
    std::unique_lock lock(state.token_mutex);
    state.token = token;
  }
  save_token(token);
}

void register_channel_commands(Dispatcher& dispatcher, AiChannelState& state) {
  dispatcher.handle("ai_channel_info", [&state](const CommandArgs&) {
    return Reply::ok(Json{{"enabled", state.enabled.load()},
                          {"port", state.port.load()},
                          {"token", state.current_token()}});
  });
  dispatcher.handle("ai_channel_set_enabled", [&state](const CommandArgs& args) {
    state.enabled = args.boolean("enabled");
    return Reply::ok();
  });
  dispatcher.handle("ai_channel_reset_token", [&state](const CommandArgs&) {
    reset_token(state);
    return Reply::ok();
  });
  dispatcher.handle("ai_snapshot", [&state](const CommandArgs& args) {
    // An empty result from store_snapshot means the snapshot was stored; any other text is sent
    // back as the error.
    std::string failure = store_snapshot(state, args.string("json"));
    return failure.empty() ? Reply::ok() : Reply::error(std::move(failure));
  });
}

}  // namespace vastmere::aichannel
