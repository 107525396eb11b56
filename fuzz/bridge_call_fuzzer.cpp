// The body of a bridge call on arbitrary text, down to the handlers' view of it: the
// command table's argument check, then every argument read the way its handler reads it.
// A read that throws after the check passed would reach a handler as a crash. Also holds
// the JSON text to its promise of losslessness: a parsed value written and read again is
// written the same way.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/command_table.h"
#include "core/dispatcher.h"
#include "host/bridge_call.h"

namespace {

void check(bool condition) {
  if (!condition) __builtin_trap();
}

// Channels need a host to send through; nothing is sent here.
class QuietHost final : public vastmere::HostServices {
 public:
  void emit(std::string_view, const vastmere::Json&) override {}
  void send_channel_message(std::string_view, const vastmere::Json&) override {}
  bool show_main_window(bool) override { return false; }
  void exit_application(int) override {}
};

void read_every_argument(const vastmere::CommandSpec& spec, vastmere::Json args) {
  static QuietHost host;
  const vastmere::CommandArgs decoded(std::move(args), host);
  for (const vastmere::ArgSpec& arg : spec.args) {
    switch (arg.kind) {
      case vastmere::ArgKind::kString:
      case vastmere::ArgKind::kPath:
        (void)decoded.string(arg.name);
        break;
      case vastmere::ArgKind::kBoolean:
        (void)decoded.boolean(arg.name);
        break;
      case vastmere::ArgKind::kStringList:
      case vastmere::ArgKind::kPathList:
        (void)decoded.strings(arg.name);
        break;
      case vastmere::ArgKind::kChannel:
        (void)decoded.channel(arg.name);
        break;
      case vastmere::ArgKind::kAnyJson:
        (void)decoded.json(arg.name);
        break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  auto call = vastmere::host::parse_bridge_call(body);
  if (!call) {
    check(!call.error().empty());
    return 0;
  }
  check(call->args.is_object());

  // Compared as text: a number too large for a double reads as infinity and is written
  // as null, as in JavaScript; everything else, every byte of a string included, survives.
  const std::string text = vastmere::to_json_text(call->args);
  auto again = vastmere::parse_json_text(text);
  check(again.has_value() && vastmere::to_json_text(again.value()) == text);

  // Every table entry gets the arguments, so that the checks of all commands are reached
  // without the fuzzer having to guess names.
  for (const vastmere::CommandSpec& spec : vastmere::command_table()) {
    if (vastmere::Dispatcher::check_args(spec, call->args).empty()) {
      read_every_argument(spec, call->args);
    }
  }
  return 0;
}
