/*
 * Tests how parse_command_line picks a mode and start options from the argument words. Help and
 * version flags override the window and serve modes, even after unknown flags, but
 * {"scan","--help"} stays kScan. A first bare word other than serve or scan becomes the window's
 * scope, and later bare words are ignored. Flags with attached values and ports with a sign or
 * letters are usage errors.
 */
#include "app/command_line.h"

#include <gtest/gtest.h>

namespace vastmere {
namespace {

using Mode = CommandLine::Mode;

TEST(CommandLine, ChoosesTheWayToRun) {
  struct Case {
    std::vector<std::string> args;
    Mode mode;
    bool no_focus = false;
    std::string scope{};
  };
  const Case cases[] = {
      {{}, Mode::kWindow},
      {{"--no-focus"}, Mode::kWindow, true},
      {{"/data"}, Mode::kWindow, false, "/data"},
      {{"--no-focus", "rel/dir"}, Mode::kWindow, true, "rel/dir"},
      {{"serve"}, Mode::kServe},
      {{"scan", "--help"}, Mode::kScan},
      {{"--help", "--bogus"}, Mode::kHelp},
      {{"/data", "-V"}, Mode::kVersion},
      {{"serve", "--port", "0", "-h"}, Mode::kHelp},
      {{"--no-focus=1"}, Mode::kUsageError},
      {{"a", "b"}, Mode::kWindow, false, "a"},
      {{"serve", "--port", "+8"}, Mode::kUsageError},
      {{"serve", "--port", "8x"}, Mode::kUsageError},
  };
  for (const Case& c : cases) {
    const CommandLine line = parse_command_line(c.args);
    EXPECT_EQ(line.mode, c.mode) << ::testing::PrintToString(c.args);
    EXPECT_EQ(line.start.no_focus, c.no_focus) << ::testing::PrintToString(c.args);
    EXPECT_EQ(line.start.scope, c.scope) << ::testing::PrintToString(c.args);
  }
  // The serve mode carries the parsed port and the browser switch.
  const CommandLine serve = parse_command_line({"serve", "--port", "8123", "--no-open"});
  EXPECT_EQ(serve.port, 8123);
  EXPECT_FALSE(serve.open_browser);
}

}  // namespace
}  // namespace vastmere
