#include "diag/session_log.h"

#include <atomic>
#include <cstring>
#include <iterator>

#include "core/data_dir.h"
#include "diag/log_line.h"
#include "platform/log_file.h"
#include "platform/path_style.h"
#include "platform/system.h"

namespace vastmere::diag {
namespace {

constexpr const char* kRotation[] = {"prev-3.log", "prev-2.log", kPreviousLog, kCurrentLog};

// Set once and never freed: the crash hook may read it on any thread at any moment.
std::atomic<const char*> session_path{nullptr};

void fix_session_path(const std::string& path) {
  if (session_path.load() != nullptr) return;
  char* copy = new char[path.size() + 1];
  std::memcpy(copy, path.c_str(), path.size() + 1);
  const char* unset = nullptr;
  if (!session_path.compare_exchange_strong(unset, copy)) delete[] copy;
}

void append(const char* path, std::string_view line) {
  (void)platform::append_to_file(path, line);  // best effort, as every log write
}

// prev-3 is dropped and each older name takes the newer one's file. A missing file only
// makes its own step fail; the others still run.
void rotate(const std::string& directory) {
  (void)platform::remove_file(log_file(directory, kRotation[0]));
  for (std::size_t i = 1; i < std::size(kRotation); ++i) {
    (void)platform::rename_file(log_file(directory, kRotation[i]),
                                log_file(directory, kRotation[i - 1]));
  }
}

}  // namespace

std::string log_file(const std::string& logs_directory, const char* name) {
  return logs_directory + platform::native_path_style().separator() + name;
}

void start_session(DiagState& state) {
  const auto directory = logs_directory();
  if (!directory) return;
  const std::string current = log_file(*directory, kCurrentLog);
  bool abnormal = false;
  if (platform::file_size(current)) {
    // A log that cannot be read says nothing about the last run.
    const auto marked = platform::file_contains(current, kEndMarker);
    abnormal = marked && !*marked;
    rotate(*directory);
  }
  state.previous_session_abnormal.store(abnormal);
  fix_session_path(current);
  append(current.c_str(),
         log_line(now_seconds(), "session",
                  std::string("启动 v") + VASTMERE_VERSION + " " + platform::os_description()));
}

void end_session() {
  if (const char* path = session_log_path()) append(path, std::string(kEndMarker) + "\n");
}

void app_log(std::string_view level, std::string_view message) {
  // Resolved on every call: a directory that was missing at start-up may exist by now.
  const auto directory = logs_directory();
  if (!directory) return;
  const std::string current = log_file(*directory, kCurrentLog);
  if (level != "error") {
    if (const auto size = platform::file_size(current); size && *size > kPageLogLimitBytes) return;
  }
  append(current.c_str(), log_line(now_seconds(), level.empty() ? "info" : level, message));
}

const char* session_log_path() noexcept { return session_path.load(); }

}  // namespace vastmere::diag
