/*
 * Keeps one JSON note under a fixed name in the data directory, holding the source and destination
 * of a switch in progress. `note_switch_begun` writes it atomically, `switch_begun` compares it
 * with a pair, and `note_switch_finished` deletes it. Without a data directory nothing is read or
 * written, and both queries report false.
 */
#include "migrate/switch_journal.h"

#include "core/data_dir.h"
#include "core/json.h"
#include "platform/log_file.h"
#include "platform/state_files.h"

namespace vastmere::migrate {
namespace {

constexpr const char* kFileName = "migrate-switch.json";
// 1 << 20 bytes, 1 MiB, passed as the read limit.
constexpr std::uint64_t kMaxBytes = 1 << 20;

std::string journal_path() {
  auto dir = data_directory();
  return dir ? *dir + "/" + kFileName : std::string();
}

}  // namespace

bool switch_begun(const std::string& src, const std::string& dest) {
  const std::string path = journal_path();
  if (path.empty()) return false;
  auto text = platform::read_file(path, kMaxBytes);
  // A missing file, a failed read or an absent result all mean no switch has begun.
  if (!text || !text->has_value()) return false;
  auto json = parse_json_text(**text);
  if (!json || !json->is_object()) return false;
  const Json& j = *json;
  // A note left by a different source and destination pair counts as not begun for this pair.
  return string_member(j, "src", "") == src && string_member(j, "dest", "") == dest;
}

bool note_switch_begun(const std::string& src, const std::string& dest) {
  const std::string path = journal_path();
  if (path.empty()) return false;
  Json j = Json::object();
  j["dest"] = dest;
  j["src"] = src;
  return static_cast<bool>(platform::write_file_atomic(path, to_json_text(j)));
}

void note_switch_finished() {
  const std::string path = journal_path();
  if (!path.empty()) platform::remove_file(path);
}

}  // namespace vastmere::migrate
