/*
 * Checks the Windows and POSIX PathStyle objects. These rules turn typed, scanned or received
 * paths into normal forms and comparison keys, and find a path's volume root and the scope key of
 * a set of paths. The normalizing rules are const members that take a string_view, so expect_rule
 * runs one rule over a table of cases through a member-function pointer. Volume questions take a
 * list of mount points or a DeviceOf callback. Windows answers from the drive letter in the text,
 * so its tests pass empty ones.
 */
#include "platform/path_style.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vastmere::platform {
namespace {

// Pairs an input with its expected output; the POSIX volume tests reuse it for path and root.
struct Case {
  std::string input;
  std::string expected;
};

using Rule = std::string (PathStyle::*)(std::string_view) const;

// The failure message names the style and brackets the input, so leading or trailing white space
// in a failing case stays visible.
void expect_rule(const PathStyle& style, Rule rule, const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    EXPECT_EQ((style.*rule)(c.input), c.expected) << style.name() << " input: [" << c.input << "]";
  }
}

// Both references are bound once at namespace scope and used by every test below.
const PathStyle& win = windows_path_style();
const PathStyle& posix = posix_path_style();

TEST(WindowsPathStyle, ScanRoots) {
  // A bare drive, however it is written, becomes an upper-case letter, a colon and one backslash.
  // Longer paths keep their letter case, turn "/" into "\" and collapse runs of separators, but
  // keep a trailing one. "1:" and "c:x" are not drives and pass through unchanged.
  expect_rule(win, &PathStyle::normalize_scan_root,
              {
                  {"c:/", "C:\\"},
                  {"c:", "C:\\"},
                  {"C:\\\\", "C:\\"},
                  {"  d:\\ \t\n", "D:\\"},
                  {"\u3000e:\u00a0", "E:\\"},  // Unicode white space is trimmed too
                  {"\xc0\xa0"
                   "c:",
                   "\xc0\xa0"
                   "c:"},                      // an overlong space is no space
                  {"c:\\users", "c:\\users"},  // a longer path keeps its letter case
                  {"c:/Users//Demo/", "c:\\Users\\Demo\\"},
                  {"\\\\server\\share", "\\server\\share"},  // network paths lose their prefix
                  {"C:\\\\\\data", "C:\\data"},
                  {"1:", "1:"},
                  {"c:x", "c:x"},
                  {"", ""},
              });
}

TEST(WindowsPathStyle, Arguments) {
  // Only white space and trailing backslashes go, and only from inputs longer than three bytes:
  // "C:\" and "ab\" keep theirs.
  expect_rule(win, &PathStyle::normalize_arg,
              {
                  {" C:\\ ", "C:\\"},
                  {"D:\\data\\\\", "D:\\data"},
                  {"C:\\\\", "C:"},  // four bytes: every trailing backslash goes
                  {"ab\\", "ab\\"},
                  {"C:/x/", "C:/x/"},  // no separator conversion here
                  {"C:\\Users", "C:\\Users"},
              });
}

TEST(WindowsPathStyle, ChannelPaths) {
  // Surrounding white space and quotes are removed, the text is lower-cased, and "/" becomes "\".
  // A trailing separator goes unless the drive root needs it, and a bare "E:" gains one. A lone
  // quote ends up empty.
  expect_rule(win, &PathStyle::normalize_channel_path,
              {
                  {"C:/Users/", "c:\\users"},
                  {"\"D:\\\"", "d:\\"},
                  {"E:", "e:\\"},
                  {"  \"\"c:\\\\\\\"  ", "c:\\"},  // trailing backslashes stop at three characters
                  {"C:\\ÄÖ", "c:\\äö"},
                  {"\"Ä:\\\\\"", "ä:\\"},  // counted in characters, not bytes
                  {"C:\\ΟΔΟΣ", "c:\\οδος"},
                  {"\"relative/Dir/\"", "relative\\dir"},
                  {"\"", ""},
              });
}

TEST(WindowsPathStyle, KeysAreFullUnicodeLowerCase) {
  // "ß" stays as it is: the key is lower-cased, not case-folded to "ss".
  EXPECT_EQ(win.key("C:\\Users\\ÄB\\Straße"), "c:\\users\\äb\\straße");
  // Capital and small spellings of one Greek name must meet in the same key.
  EXPECT_EQ(win.key("C:\\ΣΧΟΛΗ"), win.key("c:\\σχολη"));
  // The context rules both back ends' case tables must follow alike: sigma is final only
  // where no letter follows, and dotted capital I keeps its dot.
  EXPECT_EQ(win.key("C:\\ΣΑΣ.TXT"), "c:\\σας.txt");
  EXPECT_EQ(win.key("C:\\İ"), "c:\\i\u0307");
  // Bytes that are not UTF-8 are kept; ASCII letters still fold.
  EXPECT_EQ(win.key("C:\\A\xff"), "c:\\a\xff");
  EXPECT_EQ(win.name(), "windows");
  EXPECT_EQ(win.separator(), '\\');
}

TEST(WindowsPathStyle, DrivesAndVolumes) {
  // A local drive path needs a letter, a colon and a backslash. A bare drive, a forward slash, a
  // network share, a digit drive, relative text and the empty string all fail.
  EXPECT_TRUE(win.is_local_drive_path("C:\\x"));
  EXPECT_TRUE(win.is_local_drive_path("d:\\"));
  for (const char* not_local : {"C:", "C:/x", "\\\\server\\share", "1:\\", "relative", ""}) {
    EXPECT_FALSE(win.is_local_drive_path(not_local)) << not_local;
  }

  // The volume root is the upper-cased drive root; text without a drive yields the empty string.
  EXPECT_EQ(win.volume_root("d:\\data\\x", {}), "D:\\");
  EXPECT_EQ(win.volume_root("relative\\x", {}), "");

  const DeviceOf no_devices = [](std::string_view) { return std::optional<std::uint64_t>(); };
  // The callback never yields a device, yet the first pair matches, so Windows compares drive
  // letters without case. A drive-relative path does not match even on the same letter.
  EXPECT_TRUE(win.same_volume("c:\\a", "C:\\b", no_devices));
  EXPECT_FALSE(win.same_volume("c:\\a", "d:\\a", no_devices));
  EXPECT_FALSE(win.same_volume("c:\\a", "c:relative", no_devices));
}

TEST(WindowsPathStyle, ScopeKeys) {
  const std::vector<std::string> two = {"D:/games", " C:\\Users\\x", "c:\\tmp", "notes"};
  // Inputs are trimmed and may use "/". Their drive roots are lower-cased, sorted and joined by
  // commas, so D before C in the input still gives "c:\,d:\".
  EXPECT_EQ(win.scope_key(two, {}), "c:\\,d:\\");
  const std::vector<std::string> drive_relative = {"c:foo"};
  // "c:foo" adds its drive, but a bare "c:" in the next case adds nothing.
  EXPECT_EQ(win.scope_key(drive_relative, {}), "c:\\");
  const std::vector<std::string> none = {"relative\\x", "c:", "1:\\x", ""};
  EXPECT_EQ(win.scope_key(none, {}), "");
}

TEST(PosixPathStyle, ScanRoots) {
  // Runs of "/" collapse and trailing ones go, except for a lone root. White space is trimmed,
  // case is kept, and relative paths are normalized the same way.
  expect_rule(posix, &PathStyle::normalize_scan_root,
              {
                  {"//home//u/", "/home/u"},
                  {"/", "/"},
                  {"///", "/"},
                  {" /tmp/x \n", "/tmp/x"},
                  {"/Data/ÄÖ", "/Data/ÄÖ"},
                  {"rel//x/", "rel/x"},
                  {"", ""},
              });
}

TEST(PosixPathStyle, Arguments) {
  // Only trailing separators and white space go; an inner "//" survives, and "//" shrinks to the
  // root.
  expect_rule(posix, &PathStyle::normalize_arg,
              {
                  {"/home/u//", "/home/u"},
                  {"/", "/"},
                  {"//", "/"},
                  {" /a ", "/a"},
                  {"/a//b", "/a//b"},
              });
}

TEST(PosixPathStyle, ChannelPaths) {
  // Quotes and white space are stripped and a trailing "/" is dropped; case and backslashes are
  // left alone.
  expect_rule(posix, &PathStyle::normalize_channel_path,
              {
                  {"\"/home/U/\"", "/home/U"},
                  {"/", "/"},
                  {"  /Data/ÄÖ  ", "/Data/ÄÖ"},
                  {"\"\"/srv//\"", "/srv"},
                  {"C:\\Users", "C:\\Users"},
              });
}

TEST(PosixPathStyle, KeysAreCaseSensitive) {
  // POSIX keys are the text itself, so two names differing only in case stay distinct.
  EXPECT_EQ(posix.key("/Home/ÄB"), "/Home/ÄB");
  EXPECT_NE(posix.key("/data/A"), posix.key("/data/a"));
  EXPECT_EQ(posix.name(), "posix");
  EXPECT_EQ(posix.separator(), '/');
}

TEST(PosixPathStyle, VolumesAreMountPoints) {
  const std::vector<std::string> mounts = {"/", "/home", "/media/u/USB"};
  // The root is the longest listed mount point that matches whole components. Doubled and trailing
  // separators are ignored, and a relative path gets the empty string.
  const std::vector<Case> roots = {
      {"/home/u", "/home"},
      {"/home", "/home"},
      {"/home2/x", "/"},  // component-wise: /home2 is not below /home
      {"/media/u/USB/photos", "/media/u/USB"},
      {"/home//u/", "/home"},
      {"/etc", "/"},
      {"relative", ""},
  };
  for (const auto& c : roots) EXPECT_EQ(posix.volume_root(c.input, mounts), c.expected) << c.input;
  // With no mount list, any absolute path falls back to "/".
  EXPECT_EQ(posix.volume_root("/home/u", {}), "/");

  EXPECT_TRUE(posix.is_local_drive_path("/x"));
  EXPECT_FALSE(posix.is_local_drive_path("x/y"));
  EXPECT_FALSE(posix.is_local_drive_path("C:\\x"));
  EXPECT_FALSE(posix.is_local_drive_path(""));
}

TEST(PosixPathStyle, SameVolumeNeedsBothDevices) {
  const std::map<std::string, std::uint64_t> devices = {
      {"/home/a", 2}, {"/home/b", 2}, {"/etc", 1}};
  // Maps known paths to fixed device numbers; any other path has none.
  const DeviceOf device_of = [&](std::string_view path) -> std::optional<std::uint64_t> {
    auto it = devices.find(std::string(path));
    if (it == devices.end()) return std::nullopt;
    return it->second;
  };
  EXPECT_TRUE(posix.same_volume("/home/a", "/home/b", device_of));
  EXPECT_FALSE(posix.same_volume("/home/a", "/etc", device_of));
  // A path with no known device is not on the same volume even as itself, and an empty DeviceOf
  // answers false for every pair.
  EXPECT_FALSE(posix.same_volume("/gone", "/gone", device_of));
  EXPECT_FALSE(posix.same_volume("/home/a", "/home/b", DeviceOf()));
}

TEST(PosixPathStyle, ScopeKeys) {
  const std::vector<std::string> mounts = {"/", "/home"};
  const std::vector<std::string> paths = {"/home/u/x", " /etc ", "/home/v", "rel", "/home2"};
  // Each absolute path maps to its volume root after trimming ("/home2" and " /etc " both give
  // "/"). The roots are deduplicated, sorted and joined; relative inputs add nothing.
  EXPECT_EQ(posix.scope_key(paths, mounts), "/,/home");
  const std::vector<std::string> relative = {"rel", ""};
  EXPECT_EQ(posix.scope_key(relative, mounts), "");
}

}  // namespace
}  // namespace vastmere::platform

namespace vastmere::platform {
namespace {

// Windows matches the three names whole and in any case; the POSIX style reserves none of them.
TEST(ReservedDirectoryNames, WindowsSkipsThreeSystemFoldersInAnyCasePosixNone) {
  const PathStyle& windows = windows_path_style();
  for (const char* name : {"recovery", "Recovery", "$WinREAgent", "System Volume Information",
                           "SYSTEM VOLUME INFORMATION"}) {
    EXPECT_TRUE(windows.is_reserved_directory_name(name)) << name;
    EXPECT_FALSE(posix_path_style().is_reserved_directory_name(name)) << name;
  }
  for (const char* name : {"recovery2", "System Volume", "$winre", ""}) {
    EXPECT_FALSE(windows.is_reserved_directory_name(name)) << name;
  }
}

}  // namespace
}  // namespace vastmere::platform
