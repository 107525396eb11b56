// The session log: a plain-text file per run, logs/current.log in the data directory,
// kept with the three runs before it as prev-1.log (newest) to prev-3.log. Four writers
// append to it: the start-up (the session line), the page (app_log), the crash hook and
// the normal exit (the end marker). Each append opens the file, writes one whole line and
// closes it, so writers on any thread need no lock; every failure is ignored. A link in
// a log's place is never followed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "diag/diag_state.h"

namespace vastmere::diag {

// The normal end, recognised only as a log's last line: every other line begins with
// "[UTC ", and line breaks inside a logged text become spaces.
inline constexpr std::string_view kEndMarker = "── 会话正常退出 ──";
// Past this size current.log takes only error-level page messages.
inline constexpr std::uint64_t kPageLogLimitBytes = 1048576;

inline constexpr const char* kCurrentLog = "current.log";
inline constexpr const char* kPreviousLog = "prev-1.log";

// Start-up preparation, run by the setup step before the AI channel starts: records in
// `state` whether the previous run's log does not end with the marker, rotates the logs,
// fixes the session log path for the whole run and writes the session line. Without a
// logs directory none of this happens and the run has no session log.
void start_session(DiagState& state);

// Appends the end marker to the session log; for the application's normal exit only. It
// goes only into the file that this run's start_session began, while current.log still
// is that file.
void end_session();

// The page's log message; an empty level means "info". Levels other than "error" are
// dropped once current.log has passed kPageLogLimitBytes.
void app_log(std::string_view level, std::string_view message);

// The full path of the run's current.log, or null while the run has none. Fixed once by
// the first start_session that finds the logs directory. Async-signal-safe.
const char* session_log_path() noexcept;

// A file in the logs directory.
std::string log_file(const std::string& logs_directory, const char* name);

}  // namespace vastmere::diag
