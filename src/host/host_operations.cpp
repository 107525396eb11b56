/*
 * Runs the page's update, feedback and restart operations by name. run picks a member function of
 * the shared state, refuses arguments that are not an object, and runs the chosen work on a
 * detached thread. That thread holds its own copy of the shared pointer, so the state outlives
 * this object. Update checks and installations share one atomic flag, so only one of them runs at
 * a time; the thread clears it when done, or run clears it when no thread could start. Restart
 * stays on the calling thread: it spawns the executable anew and, only if that worked, answers and
 * ends the application.
 */
#include "host/host_operations.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>

#include "core/thread_start.h"
#include "platform/http_client.h"
#include "platform/system.h"

namespace vastmere::host {

namespace {

constexpr auto kFeedbackTimeout = std::chrono::seconds(10);
constexpr auto kProgressInterval = std::chrono::milliseconds(50);
// Upper bound on a page-supplied check timeout: a request of 120000 ms is cut to 60000 ms.
constexpr auto kLongestCheck = std::chrono::milliseconds(60'000);

std::string trimmed_address(std::string address) {
  while (address.ends_with('/')) address.pop_back();
  return address;
}

}  // namespace

struct HostOperations::Shared {
  HostServices& services;
  Deployment values;
  Updater updater;
  std::atomic<bool> updating{false};  // one check or installation at a time

  Shared(HostServices& s, const Deployment& v, UpdaterSettings settings)
      : services(s), values(v), updater(std::move(settings)) {}

  Json check(const Json& args, bool& ok) {
    // With the default 15000 ms the clamp changes nothing; a request of 0 becomes 1 ms.
    auto timeout = std::chrono::milliseconds(integer_member(args, "timeoutMs", 15'000));
    timeout = std::clamp(timeout, std::chrono::milliseconds(1), kLongestCheck);
    auto offer = updater.check(timeout);
    // There are three outcomes: an error (ok false, error text returned), no offer (ok true,
    // null), or an offer described as an object.
    ok = offer.has_value();
    if (!offer) return offer.error();
    if (!*offer) return nullptr;
    const UpdateOffer& o = **offer;
    return Json{{"currentVersion", o.current_version},
                {"date", o.date},
                {"managed", o.managed},
                {"notes", o.notes},
                {"version", o.version}};
  }

  Json install(const Json& args, bool& ok) {
    const std::string channel = string_member(args, "channel", "");
    // Without a channel the installation still runs, but no event reaches the page.
    auto send = [&](Json message) {
      if (!channel.empty()) services.send_channel_message(channel, message);
    };
    // Chunks are reported together at most every 50 ms: the page gets the same sum in
    // far fewer messages.
    std::size_t pending = 0;
    // Timing starts here, so even the first chunk is held until 50 ms have passed since setup.
    auto last = std::chrono::steady_clock::now();
    auto flush = [&] {
      if (pending == 0) return;
      send(Json{{"chunkLength", pending}, {"event", "Progress"}});
      pending = 0;
      last = std::chrono::steady_clock::now();
    };
    InstallProgress progress;
    progress.started = [&](std::optional<std::uint64_t> length) {
      send(Json{{"contentLength", length ? Json(*length) : Json(nullptr)}, {"event", "Started"}});
    };
    progress.progress = [&](std::size_t chunk) {
      // Chunks of 10, 20 and 30 bytes arriving within one 50 ms window add up to pending 60 and go
      // out as a single Progress event.
      pending += chunk;
      if (std::chrono::steady_clock::now() - last >= kProgressInterval) flush();
    };
    progress.finished = [&] {
      // Flushing first counts the bytes held back since the last report before the page sees
      // Finished.
      flush();
      send(Json{{"event", "Finished"}});
    };
    auto installed = updater.install(progress);
    ok = installed.has_value();
    return ok ? Json(nullptr) : Json(installed.error());
  }

  Json submit_feedback(const Json& args, bool& ok) {
    ok = false;
    // Without a configured feedback address nothing is sent and ok stays false.
    if (values.feedback.empty()) return "未配置反馈服务";
    const auto document = args.find("document");
    if (document == args.end() || !document->is_object()) return "反馈内容格式不对";
    platform::HttpRequest request;
    // Trailing slashes are removed first, so an address ending in / gives exactly one slash before
    // the path.
    request.url = trimmed_address(values.feedback) + "/api/feedback/vastmere";
    request.post_body = document->dump();
    request.timeout = kFeedbackTimeout;
    request.stall_timeout = kFeedbackTimeout;
    request.follow_redirects = false;
    request.max_body_bytes = 64 * 1024;
    auto response = platform::http_fetch(request);
    if (!response) return response.error();
    // Any HTTP status counts as success here; the page gets the status and body and judges them
    // itself.
    ok = true;
    return Json{{"body", response->body}, {"status", response->status}};
  }
};

HostOperations::HostOperations(HostServices& services, const Deployment& values,
                               std::function<std::vector<std::string>()> restart_environment)
    : services_(services), restart_environment_(std::move(restart_environment)) {
  UpdaterSettings settings;
  settings.manifest_url = values.update_manifest;
  settings.public_key = values.update_public_key;
  settings.current_version = VASTMERE_VERSION;
  settings.platform_key = platform_key_of(platform::os_description());
  auto executable = platform::current_executable_path();
  // An unknown executable path leaves an empty string in the settings.
  settings.executable_path = executable ? *executable : std::string();
  // Shared keeps its own copy of the deployment values but only a reference to the services.
  shared_ = std::make_shared<Shared>(services, values, std::move(settings));
}

bool HostOperations::run(std::string_view name, const Json& args, Answer answer) {
  using Work = Json (Shared::*)(const Json&, bool&);
  Work work = nullptr;
  // Only these two operations share the updating flag; feedback may run beside them.
  const bool update = name == "update.check" || name == "update.install";
  if (name == "update.check") {
    work = &Shared::check;
  } else if (name == "update.install") {
    work = &Shared::install;
  } else if (name == "feedback.submit") {
    work = &Shared::submit_feedback;
  } else if (name == "process.restart") {
    restart(answer);
    return true;
  } else {
    return false;
  }
  if (!args.is_object()) {
    answer(false, "arguments must be an object");
    return true;
  }
  // exchange sets the flag and returns its old value, so a second update request made while one
  // runs is refused at once, without a thread.
  if (update && shared_->updating.exchange(true)) {
    answer(false, "正在检查中…");
    return true;
  }
  // The lambda copies the shared pointer, args and answer, so the work can finish after this
  // object is gone.
  auto shared = shared_;
  const std::string refused = start_detached_thread([shared, work, update, args, answer] {
    bool ok = false;
    Json value = ((*shared).*work)(args, ok);
    // The flag is cleared before answering, so the page can start a new check as soon as it has
    // the result.
    if (update) shared->updating = false;
    answer(ok, std::move(value));
  });
  // A non-empty text means no thread started; the flag is released here and the answer is given on
  // this thread.
  if (!refused.empty()) {
    if (update) shared_->updating = false;
    answer(false, "无法启动后台线程：" + refused);
  }
  return true;
}

void HostOperations::restart(const Answer& answer) {
  auto executable = platform::current_executable_path();
  const bool started =
      executable && platform::spawn_detached(
                        *executable, {},
                        restart_environment_ ? restart_environment_() : std::vector<std::string>());
  // If the new process cannot be spawned, this one keeps running and the page gets an error.
  if (!started) {
    answer(false, "无法重新启动程序");
    return;
  }
  answer(true, nullptr);
  // The answer is given before exit_application is asked to end the application.
  services_.exit_application(0);
}

}  // namespace vastmere::host
