/*
 * Builds the application on the host. The constructor creates each module's state in ManagedStates
 * and registers every module's command handlers on the dispatcher, giving them references to those
 * states. setup then runs the start-up steps in a fixed order, ending with the AI channel. on_exit
 * closes the diagnostic session. Members are destroyed in reverse order of declaration: the
 * channel server goes first, then its scan source, and both go before states_.
 */
#include "app/application.h"

#include "aichannel/ai_channel_state.h"
#include "aichannel/channel_commands.h"
#include "aichannel/channel_server.h"
#include "aichannel/channel_token.h"
#include "aichannel/proposals.h"
#include "app/channel_scan_source.h"
#include "app/window_commands.h"
#include "core/abandoned_temporaries.h"
#include "core/session_note.h"
#include "diag/diag_commands.h"
#include "diag/diag_state.h"
#include "diag/session_log.h"
#include "migrate/migrate_check.h"
#include "migrate/migrate_engine.h"
#include "migrate/migrate_state.h"
#include "migrate/migrate_undo.h"
#include "scan/directory_refresh.h"
#include "scan/list_directory.h"
#include "scan/scan_cache.h"
#include "scan/scan_session.h"
#include "scan/scan_speed.h"
#include "scan/scan_state.h"
#include "scan/volumes_command.h"
#include "shell/shell_commands.h"
#include "watch/watch_commands.h"
#include "watch/watch_state.h"

namespace vastmere {

// Only the whole argument "--no-focus" counts. Every other argument, a directory included, is
// ignored, so scope stays empty.
StartOptions parse_start_options(std::span<const std::string> args) {
  StartOptions options;
  for (const std::string& arg : args) {
    if (arg == "--no-focus") options.no_focus = true;
  }
  return options;
}

Application::Application(HostServices& host, StartOptions options)
    : host_(host), options_(options), dispatcher_(host) {
  // Each state is created before any module registers, because registration takes references from
  // states_.get.
  states_.manage<scan::ScanState>();
  states_.manage<migrate::MigrateState>();
  states_.manage<watch::WatchState>();
  states_.manage<aichannel::AiChannelState>();
  states_.manage<diag::DiagState>();

  register_window_commands(dispatcher_, host_, options_);
  scan::register_volume_commands(dispatcher_);
  scan::register_scan_commands(dispatcher_, host_, states_.get<scan::ScanState>());
  scan::register_scan_cache_commands(dispatcher_);
  scan::register_refresh_commands(dispatcher_, host_, states_.get<scan::ScanState>());
  scan::register_scan_speed_commands(dispatcher_, states_.get<scan::ScanState>());
  scan::register_list_directory_command(dispatcher_, states_.get<scan::ScanState>());
  migrate::register_migrate_check_command(dispatcher_);
  // The migration handlers share one MigrateState reference.
  migrate::MigrateState& migrations = states_.get<migrate::MigrateState>();
  migrate::register_migrate_engine_commands(dispatcher_, host_, migrations);
  migrate::register_migrate_undo_command(dispatcher_, host_, migrations);
  watch::register_watch_commands(dispatcher_, host_, states_.get<watch::WatchState>());
  shell::register_shell_commands(dispatcher_, host_);
  diag::register_diag_commands(dispatcher_, states_.get<diag::DiagState>());
  aichannel::register_channel_commands(dispatcher_, states_.get<aichannel::AiChannelState>());
  aichannel::register_proposal_commands(dispatcher_, states_.get<aichannel::AiChannelState>());
}

Application::~Application() = default;

void Application::setup() {
  remove_abandoned_temporaries();  // before anything reads or writes a state file
  scan::load_scan_speed(states_.get<scan::ScanState>());
  diag::start_session(states_.get<diag::DiagState>());
  set_note_writer(&diag::app_log);
  // The channel is started last, after the other start-up steps.
  start_ai_channel();
}

void Application::start_ai_channel() {
  auto& channel = states_.get<aichannel::AiChannelState>();
  {
    // The token is loaded before the lock is taken, so token_mutex is held only for the assignment
    // that other threads may read.
    std::string token = aichannel::load_or_create_token();
    std::unique_lock lock(channel.token_mutex);
    channel.token = std::move(token);
  }
  // The scan source is built before the server, which keeps a reference to it.
  channel_scans_ = std::make_unique<ChannelScanSource>(states_.get<scan::ScanState>(), host_);
  channel_ = std::make_unique<aichannel::ChannelServer>(channel, *channel_scans_, host_);
  // Without a port the page shows the channel as not started.
  channel_->start();
  // Pending proposals are restored only after the server has been started.
  aichannel::restore_pending_proposals(channel);
}

void Application::on_exit() { diag::end_session(); }

}  // namespace vastmere
