#include "diag/session_log.h"

#include <atomic>
#include <cstring>
#include <iterator>
#include <optional>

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
// The file that the session line began, once written: the end marker goes only there.
std::atomic<bool> session_file_known{false};
platform::LogFileIdentity session_file;

// True for the call that fixed the path.
bool fix_session_path(const std::string& path) {
  if (session_path.load() != nullptr) return false;
  char* copy = new char[path.size() + 1];
  std::memcpy(copy, path.c_str(), path.size() + 1);
  const char* unset = nullptr;
  if (session_path.compare_exchange_strong(unset, copy)) return true;
  delete[] copy;
  return false;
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

// Whether a log's last line is the end marker. Every other line begins with its
// timestamp, and no writer puts a line feed inside a line, so no logged text can end a
// log with a line that looks like it. A log that cannot be read gives nothing.
std::optional<bool> ends_with_marker(const std::string& path) {
  const std::string line = std::string(kEndMarker) + "\n";
  const auto tail = platform::read_file_tail(path, line.size() + 1);
  if (!tail) return std::nullopt;
  const std::string& bytes = tail->bytes;
  if (!bytes.ends_with(line)) return false;
  if (bytes.size() == line.size()) return tail->whole;
  return bytes[bytes.size() - line.size() - 1] == '\n';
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
    // A log that cannot be read, a link in its place included, says nothing about the
    // last run.
    const auto marked = ends_with_marker(current);
    abnormal = marked && !*marked;
    rotate(*directory);
  }
  state.previous_session_abnormal.store(abnormal);
  const bool own = fix_session_path(current);
  platform::LogFileIdentity written_to;
  const bool begun = platform::append_to_file(
      current.c_str(),
      log_line(now_seconds(), "session",
               std::string("启动 v") + VASTMERE_VERSION + " " + platform::os_description()),
      &written_to);
  if (own && begun) {
    session_file = written_to;
    session_file_known.store(true);
  }
}

void end_session() {
  // Only into the file this session began: when another run of the program has rotated
  // it away meanwhile, the name holds that run's log, whose end is not ours to mark.
  const char* path = session_log_path();
  if (path == nullptr || !session_file_known.load()) return;
  (void)platform::append_to_same_file(path, std::string(kEndMarker) + "\n", session_file);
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
