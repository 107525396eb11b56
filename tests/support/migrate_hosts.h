// Helpers for migration tests: a command called through a dispatcher as the page calls it,
// waiting for a stage of the migration's events, and a host that kills its own process at a
// stage (a crash at a chosen point). Test code: it may use the system directly.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>

#include <future>
#include <string>
#include <string_view>
#include <utility>

#include "core/dispatcher.h"
#include "core/host_services.h"
#include "support/recording_host.h"

namespace vastmere::testing {

// The reply of one command, waited for.
inline Reply call_command(Dispatcher& dispatcher, const std::string& name, Json args) {
  std::promise<Reply> reply;
  dispatcher.invoke(name, std::move(args), [&reply](const Reply& r) { reply.set_value(r); });
  return reply.get_future().get();
}

// Waits until a "migrate-update" event of the given stage arrived; false after the deadline.
inline bool wait_for_migrate_stage(RecordingHost& host, std::string_view stage) {
  return host.wait_for([stage](const RecordingHost::Event& e) {
    return e.first == "migrate-update" && e.second["stage"] == stage;
  });
}

// A host that kills its own process when a migration or undo reports the given stage (and,
// when given, a message holding `message_part`).
class KillingHost : public HostServices {
 public:
  explicit KillingHost(std::string stage, std::string message_part = {})
      : stage_(std::move(stage)), message_part_(std::move(message_part)) {}
  void emit(std::string_view, const Json& payload) override {
    if (payload["stage"] != stage_) return;
    const std::string message = payload.value("message", "");
    if (message.find(message_part_) != std::string::npos) ::kill(::getpid(), SIGKILL);
  }
  void send_channel_message(std::string_view, const Json&) override {}
  bool show_main_window(bool) override { return false; }
  void exit_application(int) override {}

 private:
  std::string stage_;
  std::string message_part_;
};

// Runs `run` (which should kill itself) in a child process; true when the child ended by
// SIGKILL, false when `run` came back or the child could not be made.
inline bool killed_in_child(const std::function<void()>& run) {
  const pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    run();
    ::_exit(0);
  }
  int status = 0;
  return ::waitpid(child, &status, 0) == child && WIFSIGNALED(status) &&
         WTERMSIG(status) == SIGKILL;
}

// A host that fills a disk once a run begins its copy, leaving `room` bytes: a disk that
// runs full after the pre-check found room.
class FillingHost : public RecordingHost {
 public:
  FillingHost(std::string disk, std::uint64_t room) : disk_(std::move(disk)), room_(room) {}
  void emit(std::string_view name, const Json& payload) override {
    if (!filled_ && payload["stage"] == "copy") {
      filled_ = true;
      const auto space = std::filesystem::space(disk_);
      if (space.available > room_) {
        std::ofstream(disk_ + "/filler", std::ios::binary)
            << std::string(space.available - room_, 'f');
      }
    }
    RecordingHost::emit(name, payload);
  }

 private:
  std::string disk_;
  std::uint64_t room_;
  bool filled_ = false;
};

}  // namespace vastmere::testing
