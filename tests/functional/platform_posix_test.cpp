// The Linux back end of the platform layer against this machine: its mount table, its
// file system, its scheduler and its process table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "core/dispatcher.h"
#include "platform/path_style.h"
#include "platform/posix/volumes_posix.h"
#include "platform/system.h"
#include "platform/volumes.h"
#include "scan/volumes_command.h"

#include "support/recording_host.h"
#include "support/temp_tree.h"

namespace vastmere::platform {
namespace {

namespace fs = std::filesystem;

// Reads the whole file as raw bytes. A file that cannot be opened yields an empty string rather
// than an error, and the polling loops below read that as "not written yet" or "process gone".
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The fields of a /proc/<pid>/stat line after the command name, counted from 3 (state).
std::vector<std::string> stat_fields(const std::string& stat) {
  std::vector<std::string> fields;
  // The command name sits in parentheses and may itself hold spaces or ')', so the split starts
  // after the last ')'. For "42 (a b) S 1 42 42" the fields are S, 1, 42 and 42, and field 3 is
  // "S".
  const auto close = stat.rfind(')');
  // Text without ')', such as the empty string read from a vanished process, gives no fields.
  if (close == std::string::npos) return fields;
  std::istringstream rest(stat.substr(close + 1));
  for (std::string field; rest >> field;) fields.push_back(field);
  return fields;
}

std::string stat_field(const std::string& stat, int number) {
  const auto fields = stat_fields(stat);
  // Numbers follow the stat line's own numbering, so field 19 is index 16. A number below 3 wraps
  // to a huge index and, like one past the end, gives an empty string.
  const std::size_t index = static_cast<std::size_t>(number - 3);
  return index < fields.size() ? fields[index] : std::string();
}

// Restores an environment variable when the test ends.
class SavedEnv {
 public:
  // Only the name pointer is kept, so the name must outlive the object; the string literals passed
  // below do.
  explicit SavedEnv(const char* name) : name_(name) {
    if (const char* value = std::getenv(name)) value_ = value;
  }
  // Puts back the value seen at construction, or removes the variable if it was unset then,
  // whatever the test set in between.
  ~SavedEnv() {
    if (value_) {
      setenv(name_, value_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> value_;
};

TEST(ListVolumes, ListsTheRootFirstAndNoPseudoFileSystems) {
  const auto volumes = list_volumes();
  // The root must come first whatever its name sorts as. The loop below then checks that each
  // entry is a distinct, existing directory whose free space is not above its total.
  ASSERT_FALSE(volumes.empty());
  EXPECT_EQ(volumes[0].mount, "/");
  EXPECT_GT(volumes[0].total_bytes, 0u);
  EXPECT_FALSE(volumes[0].fs.empty());

  std::set<std::string> seen;
  for (const auto& v : volumes) {
    // insert(...).second is false for a mount already seen, so a mount listed twice fails here.
    EXPECT_TRUE(seen.insert(v.mount).second) << "listed twice: " << v.mount;
    EXPECT_LE(v.free_bytes, v.total_bytes) << v.mount;
    EXPECT_TRUE(fs::is_directory(v.mount)) << v.mount;
    // Both the exact pseudo mount points and anything beneath /proc or /sys are checked, and after
    // them the pseudo file system types.
    for (const char* pseudo : {"/proc", "/sys", "/dev", "/dev/shm", "/dev/pts", "/run"}) {
      EXPECT_NE(v.mount, pseudo);
    }
    EXPECT_FALSE(v.mount.starts_with("/proc/") || v.mount.starts_with("/sys/")) << v.mount;
    for (const char* type : {"tmpfs", "proc", "sysfs", "devtmpfs", "devpts", "cgroup", "cgroup2",
                             "squashfs", "mqueue"}) {
      EXPECT_NE(v.fs, type) << v.mount;
    }
  }
  // Sorting is checked from the second entry on, since the root is placed first regardless of
  // order.
  EXPECT_TRUE(std::is_sorted(volumes.begin() + 1, volumes.end(),
                             [](const auto& a, const auto& b) { return a.mount < b.mount; }));
}

TEST(ListVolumes, FreeSpaceIsWhatTheUserCanWriteAsDfShowsIt) {
  // df's "avail" leaves out the blocks reserved for root; free_bytes must too.
  FILE* df = ::popen("df -B1 --output=avail / 2>/dev/null | tail -n 1", "r");
  // df is asked for the available bytes of / in one-byte blocks, and tail drops the header line. A
  // failed popen returns null.
  ASSERT_NE(df, nullptr);
  char line[64] = {};
  // fgets reads at most 63 characters plus the terminator. The stream is closed before the result
  // is checked, so a failed read does not leave it open.
  const bool read = std::fgets(line, sizeof line, df) != nullptr;
  ::pclose(df);
  ASSERT_TRUE(read);
  // strtod skips leading blanks and stops at the newline.
  const double available = std::strtod(line, nullptr);
  const auto volumes = list_volumes();
  ASSERT_FALSE(volumes.empty());
  // Other processes write meanwhile: within 256 MiB.
  EXPECT_NEAR(static_cast<double>(volumes[0].free_bytes), available, 256.0 * 1024 * 1024);
}

TEST(ListVolumes, MountPointsGiveThePosixVolumeRoots) {
  std::vector<std::string> mounts;
  // Only the mount strings are needed, because volume_root picks among them.
  for (const auto& v : list_volumes()) mounts.push_back(v.mount);
  const auto& style = native_path_style();
  // The native style is compared by address, so it must be the posix_path_style() instance itself.
  EXPECT_EQ(&style, &posix_path_style());
  const std::string exe = *current_executable_path();
  // The executable's own path must map to one of the listed mounts.
  const std::string root = style.volume_root(exe, mounts);
  EXPECT_NE(std::find(mounts.begin(), mounts.end(), root), mounts.end()) << root;
}

TEST(VolumesFromMountinfo, KeepsDirectoriesWithReadableSpaceAndFindsLabels) {
  // A fake device directory and a directory of label links let the label lookup run without real
  // devices.
  testing::TempTree dir;
  const fs::path t = dir.root();
  fs::create_directories(t / "data dir");
  fs::create_directories(t / "dev");
  fs::create_directories(t / "by-label");
  std::ofstream(t / "hosts") << "127.0.0.1 localhost\n";
  std::ofstream(t / "dev" / "sdz1") << "";
  // udev escapes the label's space; the stray byte is no UTF-8 and is shown replaced.
  fs::create_symlink("../dev/sdz1", t / "by-label" / "My\\x20Disk\\xff");
  // A link whose target is missing sits beside the good one and must not disturb the lookup.
  fs::create_symlink("../dev/missing", t / "by-label" / "Dangling");

  // The table has four lines: the root, backed by the fake device that a label links to; a
  // bind-mounted file, which is not a directory; a mount whose point is written with the \040
  // escape for a space; and one whose point does not exist. Only the first and third survive.
  const std::string mountinfo = "1 0 8:1 / / rw - ext4 " + (t / "dev" / "sdz1").string() + " rw\n" +
                                "64 1 8:1 /c1/hosts " + (t / "hosts").string() +
                                " rw - ext4 /dev/vda rw\n" + "65 1 8:2 /data " + t.string() +
                                "/data\\040dir rw - xfs /dev/vdb rw\n" + "66 1 8:3 / " +
                                (t / "gone").string() + " rw - ext4 /dev/vdc rw\n";
  // The second argument names the directory that is searched for label links in place of the
  // system's.
  const auto volumes = volumes_from_mountinfo(mountinfo, (t / "by-label").string());

  // The file mount and the missing mount point are dropped, which leaves two.
  ASSERT_EQ(volumes.size(), 2u);
  EXPECT_EQ(volumes[0].mount, "/");
  EXPECT_EQ(volumes[0].label, "My Disk\uFFFD");
  EXPECT_EQ(volumes[0].fs, "ext4");
  // The \040 escape is decoded to a space in the returned mount.
  EXPECT_EQ(volumes[1].mount, (t / "data dir").string());
  // No link points at /dev/vdb, so its label stays empty.
  EXPECT_EQ(volumes[1].label, "");
  EXPECT_EQ(volumes[1].fs, "xfs");
  EXPECT_GT(volumes[1].total_bytes, 0u);
  EXPECT_LE(volumes[1].free_bytes, volumes[1].total_bytes);
}

TEST(VolumesFromMountinfo, FallsBackToTheRootWithoutAMountTable) {
  // An empty table, with a label directory that does not exist, still yields the root alone with
  // its real size.
  const auto volumes = volumes_from_mountinfo("", "/nonexistent");
  ASSERT_EQ(volumes.size(), 1u);
  EXPECT_EQ(volumes[0].mount, "/");
  EXPECT_GT(volumes[0].total_bytes, 0u);
}

TEST(ListVolumesCommand, AnswersThroughTheDispatcher) {
  testing::RecordingHost host;
  Dispatcher dispatcher(host);
  scan::register_volume_commands(dispatcher);
  // The promise lets the test block until the reply callback runs, whether the dispatcher calls it
  // at once or from another thread.
  std::promise<Reply> promise;
  dispatcher.invoke("list_volumes", Json::object(),
                    [&promise](const Reply& reply) { promise.set_value(reply); });
  const Reply reply = promise.get_future().get();
  ASSERT_TRUE(reply.is_ok()) << reply.error_text();
  ASSERT_TRUE(reply.value().is_array());
  ASSERT_FALSE(reply.value().empty());
  // The reply is the volume list as a JSON array, with the root first under the "mount" key, as in
  // list_volumes.
  EXPECT_EQ(reply.value()[0]["mount"], "/");
  EXPECT_GT(reply.value()[0]["total_bytes"].get<std::uint64_t>(), 0u);
}

TEST(CreateDirectories, MakesMissingParentsAndReportsTheSystemText) {
  testing::TempTree dir;
  const fs::path nested = fs::path(dir.root()) / "a" / "b" / "c";
  // The result is either a success or an error text. The success value is true when a directory
  // was made.
  auto made = create_directories(nested.string());
  ASSERT_TRUE(made) << made.error();
  EXPECT_TRUE(*made);
  EXPECT_TRUE(fs::is_directory(nested));
  // A trailing slash on an existing directory is not an error, and the call reports nothing made.
  auto again = create_directories(nested.string() + "/");
  ASSERT_TRUE(again) << again.error();
  EXPECT_FALSE(*again);  // nothing new

  const fs::path file = fs::path(dir.root()) / "plain";
  std::ofstream(file) << "x";
  // A path whose parent is a regular file fails with the C library's ENOTDIR text. A path that is
  // itself a file fails with the EEXIST text.
  auto under_file = create_directories((file / "sub" / "deeper").string());
  ASSERT_FALSE(under_file);
  EXPECT_EQ(under_file.error(), "Not a directory");
  auto at_file = create_directories(file.string());
  ASSERT_FALSE(at_file);
  EXPECT_EQ(at_file.error(), "File exists");
  // The failed calls leave the file's content as it was.
  EXPECT_EQ(read_file(file), "x");
}

TEST(RoamingAppDataDir, PrefersAnAbsoluteXdgDataHomeOverHome) {
  SavedEnv xdg("XDG_DATA_HOME");
  // Both variables are saved first, so their destructors restore them in reverse order when the
  // test ends.
  SavedEnv home("HOME");
  // A fixed HOME makes the fallback path predictable.
  setenv("HOME", "/home/someone", 1);

  setenv("XDG_DATA_HOME", "/data/xdg", 1);
  EXPECT_EQ(*roaming_app_data_dir(), "/data/xdg");
  // A relative value is not usable by the XDG rules and is ignored.
  setenv("XDG_DATA_HOME", "relative/share", 1);
  // The fallback is HOME followed by .local/share.
  EXPECT_EQ(*roaming_app_data_dir(), "/home/someone/.local/share");
  unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(*roaming_app_data_dir(), "/home/someone/.local/share");

  // With neither variable usable, the call fails with an error text rather than returning a
  // guessed directory.
  unsetenv("HOME");
  auto none = roaming_app_data_dir();
  ASSERT_FALSE(none);
  EXPECT_FALSE(none.error().empty());
}

TEST(BackgroundMode, LowersOnlyTheCallingThread) {
  // Field 19 of a thread's stat line is its nice value, and /proc/thread-self reads the calling
  // thread's own entry.
  const std::string before = stat_field(read_file("/proc/thread-self/stat"), 19);
  ASSERT_FALSE(before.empty());
  std::string worker_nice;
  // The worker lowers its own priority and reads its own entry before it ends. The main thread's
  // value must be unchanged afterwards, which shows that the change applies per thread.
  std::thread worker([&] {
    enter_background_mode();
    worker_nice = stat_field(read_file("/proc/thread-self/stat"), 19);
  });
  worker.join();
  // 19 is the highest nice value, the lowest priority a thread can take.
  EXPECT_EQ(worker_nice, "19");
  EXPECT_EQ(stat_field(read_file("/proc/thread-self/stat"), 19), before);
}

TEST(SpawnDetached, StartsTheProgramInItsOwnSessionWithLiteralArguments) {
  testing::TempTree dir;
  // Shell syntax in the argument must reach the program untouched.
  const fs::path out = fs::path(dir.root()) / "stat $(touch pwned); x";
  // cp copies /proc/self/stat as the child sees it, so the output file holds the child's own stat
  // line. If the argument went through a shell, $(touch pwned) would create a file named pwned.
  ASSERT_TRUE(spawn_detached("cp", {"/proc/self/stat", out.string()}));

  // cp writes the short stat line in one go; wait for its final newline.
  std::string stat;
  // Waits up to 2000 rounds of 10 ms, about 20 seconds, for a non-empty copy that ends in a
  // newline.
  for (int i = 0; i < 2000 && (stat.empty() || stat.back() != '\n'); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    stat = read_file(out);
  }
  ASSERT_FALSE(stat.empty()) << "the program did not run";
  EXPECT_FALSE(fs::exists(fs::path(dir.root()) / "pwned"));
  // pwned is looked for both in the temporary directory and in the current directory, where a
  // shell would have run touch.
  EXPECT_FALSE(fs::exists("pwned"));

  // The first field of the stat line is the child's process id.
  const std::string child = stat.substr(0, stat.find(' '));
  const std::string own_session = stat_field(read_file("/proc/self/stat"), 6);
  // Field 6 is the session id, and a session leader's session id equals its own process id.
  EXPECT_EQ(stat_field(stat, 6), child) << "the child leads a session of its own";
  EXPECT_NE(stat_field(stat, 6), own_session);

  // Once it has ended it is reaped, not left as a zombie.
  const fs::path proc = fs::path("/proc") / child / "stat";
  // Starting from "R" only lets the loop run. A reaped process loses its /proc entry, so read_file
  // gives "" and stat_field gives "". A zombie would keep an entry with state Z.
  std::string state = "R";
  for (int i = 0; i < 2000 && !state.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    state = stat_field(read_file(proc), 3);
  }
  EXPECT_EQ(state, "") << "still in the process table";
}

TEST(SpawnDetached, ReportsAProgramThatCannotStart) {
  // Both a missing program and an empty name are reported as failures rather than as a started
  // child.
  EXPECT_FALSE(spawn_detached("/nonexistent/vastmere-no-such-program", {}));
  EXPECT_FALSE(spawn_detached("", {}));
}

TEST(SystemIdentity, DescribesTheSystemAndTheExecutable) {
  // The text must begin with "linux " and carry more after it.
  EXPECT_TRUE(os_description().starts_with("linux ")) << os_description();
  EXPECT_GT(os_description().size(), 6u);
  auto exe = current_executable_path();
  ASSERT_TRUE(exe) << exe.error();
  EXPECT_TRUE(fs::path(*exe).is_absolute());
  // The name is the test binary's own, so this checks that the path belongs to the running
  // program.
  EXPECT_EQ(fs::path(*exe).filename(), "functional_tests");
}

TEST(RandomHex, GivesLowerCaseHexOfTheAskedLength) {
  const std::string a = random_hex(32);
  const std::string b = random_hex(32);
  // The argument counts bytes, so 32 bytes give 64 hex digits.
  EXPECT_EQ(a.size(), 64u);
  EXPECT_TRUE(std::all_of(a.begin(), a.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
  })) << a;
  // Two draws of 32 bytes differ. An equal pair would need a 256-bit collision.
  EXPECT_NE(a, b);
  EXPECT_EQ(random_hex(0), "");
}

}  // namespace
}  // namespace vastmere::platform
