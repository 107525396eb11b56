// A host that records every event the engines emit, in order, and lets a test wait for
// one with a deadline instead of sleeping.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/host_services.h"

namespace vastmere::testing {

class RecordingHost : public HostServices {
 public:
  using Event = std::pair<std::string, Json>;

  void emit(std::string_view event, const Json& payload) override {
    std::function<void(const Event&)> hook;
    {
      std::lock_guard lock(mutex_);
      events_.emplace_back(std::string(event), payload);
      hook = on_event;
    }
    if (hook) hook({std::string(event), payload});
    changed_.notify_all();
  }
  void send_channel_message(std::string_view id, const Json& message) override {
    emit("channel", Json{{"id", id}, {"message", message}});
  }
  bool show_main_window(bool) override { return false; }
  void exit_application(int) override {}

  // Waits until the recorded events satisfy `done`; false after the deadline.
  bool wait_until(const std::function<bool(const std::vector<Event>&)>& done,
                  std::chrono::seconds deadline = std::chrono::seconds(30)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, deadline, [&] { return done(events_); });
  }
  // Waits until some recorded event satisfies `match`.
  bool wait_for(const std::function<bool(const Event&)>& match) {
    return wait_until([&](const std::vector<Event>& events) {
      for (const Event& event : events) {
        if (match(event)) return true;
      }
      return false;
    });
  }
  bool wait_for_event(std::string_view name, const Json& payload) {
    return wait_for([&](const Event& e) { return e.first == name && e.second == payload; });
  }

  std::vector<Event> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<Event> named(std::string_view name) {
    std::vector<Event> out;
    for (Event& event : events()) {
      if (event.first == name) out.push_back(std::move(event));
    }
    return out;
  }
  // Every record of every scan-batch, in order.
  std::vector<Json> records() {
    std::vector<Json> out;
    for (const Event& batch : named("scan-batch")) {
      for (const Json& record : batch.second) out.push_back(record);
    }
    return out;
  }

  // Runs on the emitting thread after the event is recorded (set before the engines run).
  std::function<void(const Event&)> on_event;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Event> events_;  // guarded by mutex_
};

}  // namespace vastmere::testing
