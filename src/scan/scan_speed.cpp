/*
 * Keeps the full-speed choice in scan-speed.json in the data directory. load_scan_speed copies the
 * stored choice into state.full_speed, and scan_set_full_speed sets the flag first and then
 * rewrites the file whole.
 */
#include "scan/scan_speed.h"

#include <string>

#include "core/data_dir.h"
#include "core/json.h"
#include "platform/path_style.h"
#include "platform/state_files.h"

namespace vastmere::scan {
namespace {

constexpr const char* kFileName = "scan-speed.json";
constexpr std::uint64_t kMaxBytes = 4096;

std::string speed_path(const std::string& directory) {
  return directory + platform::native_path_style().separator() + kFileName;
}

}  // namespace

namespace {

// Every failure along the way, from no data directory or file to bad JSON or a missing or
// non-boolean fullSpeed, yields false, so full speed is on only when the file holds fullSpeed
// true.
bool stored_choice() {
  auto directory = data_directory();
  if (!directory) return false;
  auto text = platform::read_file(speed_path(*directory), kMaxBytes);
  // Neither a failed read nor an absent text gives a choice.
  if (!text || !text->has_value()) return false;
  auto doc = parse_json_text(**text);
  if (!doc || !doc->is_object()) return false;
  auto it = doc->find("fullSpeed");
  return it != doc->end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

void load_scan_speed(ScanState& state) { state.full_speed = stored_choice(); }

void register_scan_speed_commands(Dispatcher& dispatcher, ScanState& state) {
  dispatcher.handle("scan_get_full_speed",
                    [&state](const CommandArgs&) { return Reply::ok(state.full_speed.load()); });
  dispatcher.handle("scan_set_full_speed", [&state](const CommandArgs& args) {
    const bool enabled = args.boolean("enabled");
    // The flag is set before saving, so a failed write still changes the speed of a running walk;
    // only the stored choice is lost, and the reply reports it.
    state.full_speed = enabled;
    auto directory = data_directory();
    if (!directory) return Reply::error("无法保存全速扫描设置：" + directory.error());
    auto written = platform::write_file_atomic(
        speed_path(*directory), enabled ? R"({"fullSpeed":true})" : R"({"fullSpeed":false})");
    if (!written) return Reply::error("无法保存全速扫描设置：" + written.error());
    return Reply::ok();
  });
}

}  // namespace vastmere::scan
