// The migration pre-check on real directories: a second real file system for cross-volume
// cases, links, mount points and denied directories; file systems that cannot be mounted
// here by their facts. Nothing may change on disk.
#include "migrate/migrate_check.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <utility>
#include <vector>

#include "app/application.h"
#include "core/json.h"
#include "core/number_text.h"
#include "support/capabilities.h"
#include "support/data_home.h"
#include "support/environment.h"
#include "support/other_volume.h"
#include "support/recording_host.h"
#include "support/temp_tree.h"

namespace vastmere::migrate {
namespace {

namespace fs = std::filesystem;
using vastmere::testing::DataHomeTest;
using vastmere::testing::LoopDisk;
using vastmere::testing::OtherVolumeDir;
using vastmere::testing::PermissionChecksEnforced;
using vastmere::testing::TempTree;
using vastmere::testing::TmpfsMount;

// kClosePrograms ends every warning list (see with_closing); the other texts recur in several
// rows.
constexpr const char* kClosePrograms = "开始迁移前请关闭正在使用该目录的程序";
constexpr const char* kNotDirectory =
    "源不是目录（符号链接方式只适用于目录；文件请到对应软件里改路径）";
constexpr const char* kAlreadyLink = "源本身已是链接（junction/symlink），无需重复迁移";
constexpr const char* kNestedLink = "源目录内含其他链接（junction/symlink），暂不支持嵌套链接迁移";
constexpr const char* kInside = "目标不能位于源目录内部";

// False if either stat fails, so a missing path never counts as another device.
bool on_other_device(const std::string& a, const std::string& b) {
  struct stat sa {};
  struct stat sb {};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev != sb.st_dev;
}

// A failed command is recorded, and an empty result lets the remaining rows still be compared.
MigrateCheckResult checked(const std::string& src, const std::string& dest) {
  auto result = migrate_check(src, dest);
  EXPECT_TRUE(result) << src << " → " << dest << ": " << result.error();
  return result ? result.value() : MigrateCheckResult{};
}

// Appends the closing warning last, since every result ends its warnings with it.
std::vector<std::string> with_closing(std::vector<std::string> warnings) {
  warnings.emplace_back(kClosePrograms);
  return warnings;
}

// Every file and directory below a root with its size: what must be unchanged after a check.
std::vector<std::pair<std::string, std::uintmax_t>> listing(const std::string& root) {
  std::vector<std::pair<std::string, std::uintmax_t>> out;
  // Links are not followed; links and non-regular entries count as size 0. Sorting makes the
  // comparison independent of iteration order.
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    out.emplace_back(entry.path().string(),
                     entry.is_regular_file() && !entry.is_symlink() ? entry.file_size() : 0);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The check reads the migration journal: each test has a data directory of its own.
class MigrateCheck : public DataHomeTest {
 protected:
  // Creates the data directory, so the rows that use it see an existing directory.
  std::string data_directory_made() const {
    fs::create_directories(data_dir());
    return data_dir().string();
  }
};

// One row per blocker and warning that real directories of this machine can show.
TEST_F(MigrateCheck, BlocksAndWarnsAsTheDirectoriesDemand) {
  TempTree tree("check");
  OtherVolumeDir other;
  // The cross-volume rows need the other directory really on another device.
  ASSERT_TRUE(on_other_device(tree.root(), other.path()));
  tree.file("data/a", 1000);
  tree.file("data/sub/b", 2345);
  const std::string data = tree.path("data");
  const std::string home = tree.dir("people/me");
  // HOME is restored when saved_home leaves scope; pointing it into the tree lets the home rows
  // run without touching the real home.
  const testing::SavedEnv saved_home("HOME");
  testing::set_env("HOME", home);
  const std::string fifo_tree = tree.dir("with-fifo");
  ASSERT_EQ(::mkfifo((fifo_tree + "/pipe").c_str(), 0600), 0);

  struct Row {
    std::string label;
    std::string src;
    std::string dest;
    std::vector<std::string> blockers;
    std::vector<std::string> warnings;  // before the closing one
  };
  // Blockers are compared as ordered lists, so a row with two blockers also fixes their order.
  const std::vector<Row> rows = {
      {"a directory to another volume", data, other.path(), {}, {}},
      {"a directory on its own volume", data, tree.dir("backup"), {}, {}},
      {"arguments with spaces and trailing slashes",
       "  " + data + "//  ",
       " " + other.path() + "/ ",
       {},
       {}},
      {"a file as source",
       tree.file("lone.txt", 10),
       other.path(),
       {kNotDirectory},
       {"1 个子项无法读取（权限限制），迁移会在这些项上失败"}},
      {"a link to a directory as source",
       tree.symlink(data, "link"),
       other.path(),
       {kNotDirectory, kAlreadyLink},
       {}},
      {"a relative source", "data", other.path(), {"暂不支持该路径类型（需要绝对路径）"}, {}},
      {"a relative destination", data, "backup", {"目标需为绝对路径（如 /mnt/data）"}, {}},
      {"a missing destination folder",
       data,
       tree.path("nowhere"),
       {"目标文件夹不存在：" + tree.path("nowhere")},
       {}},
      {"a file as destination folder",
       data,
       tree.file("not-a-folder", 1),
       {"目标文件夹不存在：" + tree.path("not-a-folder")},
       {}},
      {"the destination inside the source", data, tree.dir("data/sub"), {kInside}, {}},
      {"the source as its own destination", data, data, {kInside}, {}},
      {"the destination inside the source through a link",
       data,
       tree.symlink(tree.path("data/sub"), "into-data"),
       {kInside},
       {}},
      {"the source's own folder as destination",
       data,
       tree.root(),
       {"目标与源是同一位置", "目标位置已存在：" + data},
       {}},
      {"a memory file system as destination",
       data,
       "/dev/shm",
       {"目标位于内存文件系统（tmpfs），重启后内容会丢失"},
       {}},
      {"a system tree as destination",
       data,
       "/etc",
       {"目标位于系统目录（/etc）内，不可作为迁移目标"},
       {}},
      {"a library tree as destination",
       data,
       "/usr/lib",
       {"目标位于系统目录（/usr）内，不可作为迁移目标"},
       {}},
      {"the data directory as destination",
       data,
       data_directory_made(),
       {"目标不能位于本程序的数据目录内"},
       {}},
      {"the data directory as source",
       data_directory_made(),
       other.path(),
       {"不能迁移本程序的数据目录（或包含它的目录）"},
       {}},
      {"a folder holding the data directory as source",
       scratch().string(),
       other.path(),
       {"不能迁移本程序的数据目录（或包含它的目录）"},
       {}},
      {"the home directory as source", home, other.path(), {"不能迁移用户主目录或其上级目录"}, {}},
      {"a folder above the home directory as source",
       tree.path("people"),
       other.path(),
       {"不能迁移用户主目录或其上级目录"},
       {}},
      {"a fifo inside the source",
       fifo_tree,
       other.path(),
       {"源目录内含 1 个特殊文件（管道、套接字或设备），无法复制：" + fifo_tree + "/pipe"},
       {}},
      {"a directory inside lost+found",
       tree.dir("disk/lost+found/kept"),
       other.path(),
       {"系统保留目录不可迁移"},
       {}},
  };
  // ok follows the blockers alone; warnings never make it false.
  for (const Row& row : rows) {
    const MigrateCheckResult result = checked(row.src, row.dest);
    EXPECT_EQ(result.blockers, row.blockers) << row.label;
    EXPECT_EQ(result.warnings, with_closing(row.warnings)) << row.label;
    EXPECT_EQ(result.ok, row.blockers.empty()) << row.label;
  }
}

TEST_F(MigrateCheck, MeasuresTheSourceAndNamesTheTarget) {
  TempTree tree("check-measure");
  OtherVolumeDir other;
  tree.file("Data/a", 1000);
  tree.file("Data/sub/b", 2345);
  // Apparent sizes count: 1000 + 2345 + 9000000 = 9003345 bytes over 3 files, though the sparse
  // one takes little space.
  tree.sparse("Data/sparse", 9'000'000);
  const std::string same = tree.dir("on-same");
  const auto before = listing(tree.root());

  MigrateCheckResult result = checked(tree.path("Data"), other.path());
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(result.src_bytes, 1000u + 2345u + 9'000'000u);
  EXPECT_EQ(result.src_files, 3u);
  // The target is the destination root joined with the source's last name.
  EXPECT_EQ(result.dest_path, other.path() + "/Data");
  EXPECT_FALSE(result.same_volume);
  EXPECT_GT(result.dest_free, 0u);

  result = checked(tree.path("Data"), same);
  EXPECT_TRUE(result.same_volume);
  EXPECT_EQ(result.dest_path, tree.path("on-same/Data"));

  // An existing target is named as the migration would create it.
  fs::create_directories(other.path() + "/Data");
  result = checked(tree.path("Data"), other.path());
  EXPECT_EQ(result.blockers, std::vector<std::string>{"目标位置已存在：" + other.path() + "/Data"});

  // A root's name is empty; dest_path joins without doubling the slash.
  EXPECT_EQ(migrate_paths("/x/Data", "/", platform::posix_path_style()).dest_path, "/Data");
  // Nothing below the tree changed in count, name or size.
  EXPECT_EQ(listing(tree.root()), before) << "the check changed the source";
}

TEST_F(MigrateCheck, ANestedLinkBlocks) {
  TempTree tree("check-nested");
  OtherVolumeDir other;
  tree.file("data/a", 1);
  // One link anywhere inside the source blocks, and it is the only blocker.
  tree.symlink("/usr", "data/sub/usr-link");
  const MigrateCheckResult result = checked(tree.path("data"), other.path());
  EXPECT_EQ(result.blockers, std::vector<std::string>{kNestedLink});
}

TEST_F(MigrateCheck, ReportsUnreadableSubdirectoriesAsAWarning) {
  TempTree tree("check-denied");
  OtherVolumeDir other;
  // Three unreadable directories give one warning with count 3; the result stays ok.
  for (const char* dir : {"data/p", "data/q", "data/r/s"}) tree.file(std::string(dir) + "/f", 1);
  tree.chmod("data/p", 0);
  tree.chmod("data/q", 0);
  tree.chmod("data/r/s", 0);
  PermissionChecksEnforced checks;
  // Under capabilities that bypass permissions the directories would be readable, so the test
  // cannot hold.
  if (!checks.enforced()) GTEST_SKIP() << "cannot drop the capabilities that bypass permissions";
  const MigrateCheckResult result = checked(tree.path("data"), other.path());
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(result.warnings, with_closing({"3 个子项无法读取（权限限制），迁移会在这些项上失败"}));
}

TEST_F(MigrateCheck, ASourceMissingOrUnreadableFailsTheCommand) {
  TempTree tree("check-missing");
  const auto missing = migrate_check(tree.path("gone"), tree.root());
  ASSERT_FALSE(missing);
  // A missing source fails the command itself with the system's error text instead of adding a
  // blocker.
  EXPECT_EQ(missing.error(), "无法读取源路径：No such file or directory");

  tree.file("closed/data/f", 1);
  tree.chmod("closed", 0);
  PermissionChecksEnforced checks;
  if (!checks.enforced()) GTEST_SKIP() << "cannot drop the capabilities that bypass permissions";
  const auto denied = migrate_check(tree.path("closed/data"), tree.root());
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error(), "无法读取源路径：Permission denied");
}

TEST_F(MigrateCheck, ASystemTreeIsKnownThroughALinkAboveIt) {
  TempTree tree("check-system");
  OtherVolumeDir other;
  tree.symlink("/etc", "etc-link");
  // The path reaches /etc through a link above it and is still blocked as a system directory.
  const MigrateCheckResult result = checked(tree.path("etc-link/apt"), other.path());
  ASSERT_FALSE(result.blockers.empty());
  EXPECT_EQ(result.blockers.front(), "系统目录（/etc）不可迁移");
}

// Mount points, space and free figures on file systems of the test's own.
TEST_F(MigrateCheck, OnFileSystemsOfItsOwn) {
  TempTree tree("check-mounts");
  // An 8M disk image; the path is empty when it cannot be mounted.
  LoopDisk small("8M");
  if (small.path().empty()) GTEST_SKIP() << "no second disk: mounting an ext4 image needs root";
  // A mount point inside the source is blocked as a nested link.
  TmpfsMount nested(tree.path("nested/mnt"), "size=1m");
  ASSERT_TRUE(nested.mounted());
  // 16 MiB, shown as 16.0 MB, exceeds what the 8M disk can hold, so the space blocker names the
  // exact free figure.
  tree.file("big/blob", 16 * 1024 * 1024);
  tree.file("nested/own", 1);

  // Free space is what statvfs says of the folder.
  MigrateCheckResult result = checked(tree.path("big"), small.path());
  const auto free_bytes = fs::space(small.path()).available;
  EXPECT_EQ(result.dest_free, free_bytes);
  EXPECT_EQ(result.blockers, std::vector<std::string>{"目标空间不足：需要 16.0 MB，目标仅剩 " +
                                                      format_bytes(free_bytes)});
  EXPECT_EQ(result.warnings, with_closing({}));

  result = checked(tree.path("nested"), small.path());
  EXPECT_EQ(result.blockers, std::vector<std::string>{kNestedLink});

  // The root of a mounted disk cannot be a source.
  result = checked(small.path(), tree.dir("elsewhere"));
  EXPECT_EQ(result.blockers, std::vector<std::string>{"不能迁移盘根"});
}

// The file systems that cannot be mounted here, by their facts.
TEST_F(MigrateCheck, FatFamilyFileSystemsAsTheirFactsTellThem) {
  TempTree tree("check-fat");
  OtherVolumeDir other;
  tree.file("data/a", 1);
  const auto& style = platform::posix_path_style();
  // Facts are gathered once from real paths; judge_check_facts is then run on edited copies, so
  // file system types can be set without mounting them.
  auto gathered = gather_check_facts(tree.path("data"), other.path(), style);
  ASSERT_TRUE(gathered) << gathered.error();
  ASSERT_TRUE(gathered.value().destination.volume);

  struct Row {
    std::string source_fs;
    std::string dest_fs;
    bool same_volume;
    std::vector<std::string> blockers;
    std::vector<std::string> warnings;
  };
  const std::vector<Row> rows = {
      {"ext4",
       "vfat",
       false,
       {},
       {"目标卷为 FAT（vfat，单文件 4GB 上限，不保存权限与硬链接），建议选择 ext4 等文件系统的卷"}},
      {"ext4",
       "msdos",
       false,
       {},
       {"目标卷为 FAT（msdos，单文件 4GB 上限，不保存权限与硬链接），建议选择 ext4 "
        "等文件系统的卷"}},
      {"ext4",
       "exfat",
       false,
       {},
       {"目标卷为 exFAT（不保存权限与硬链接），建议选择 ext4 等文件系统的卷"}},
      {"vfat", "vfat", true, {"源所在文件系统（vfat）不能保存符号链接，无法在原位置留下链接"}, {}},
      {"exfat",
       "ext4",
       false,
       {"源所在文件系统（exfat）不能保存符号链接，无法在原位置留下链接"},
       {}},
      {"ext4", "ext4", false, {}, {}},
  };
  for (const Row& row : rows) {
    // A fresh copy for each row, so no edit carries into the next row.
    CheckFacts facts = gathered.value();
    facts.source.fs = row.source_fs;
    facts.destination.volume->fs = row.dest_fs;
    facts.same_volume = row.same_volume;
    const MigrateCheckResult result = judge_check_facts(facts, style);
    EXPECT_EQ(result.blockers, row.blockers) << row.source_fs << " → " << row.dest_fs;
    EXPECT_EQ(result.warnings, with_closing(row.warnings)) << row.source_fs << " → " << row.dest_fs;
  }
}

TEST_F(MigrateCheck, SpaceIsTestedAcrossVolumesOnly) {
  TempTree tree("check-space");
  OtherVolumeDir other;
  tree.file("data/a", 1);
  const auto& style = platform::posix_path_style();
  auto gathered = gather_check_facts(tree.path("data"), other.path(), style);
  ASSERT_TRUE(gathered) << gathered.error();
  CheckFacts facts = gathered.value();
  // 2.5e9 bytes / 2^30 ≈ 2.33 GB needed; 1e9 / 2^20 ≈ 953.7 MB free.
  facts.source.stats.bytes = 2'500'000'000;
  facts.destination.volume->free_bytes = 1'000'000'000;

  MigrateCheckResult result = judge_check_facts(facts, style);
  EXPECT_EQ(result.blockers,
            std::vector<std::string>{"目标空间不足：需要 2.33 GB，目标仅剩 953.7 MB"});
  EXPECT_FALSE(result.ok);

  // With same_volume set, the space test is skipped, so the same numbers pass.
  facts.same_volume = true;  // a rename needs no space
  result = judge_check_facts(facts, style);
  EXPECT_TRUE(result.ok);
}

TEST_F(MigrateCheck, TheRecordKeepsItsMemberOrder) {
  MigrateCheckResult result;
  result.blockers = {"b"};
  result.warnings = {kClosePrograms};
  result.src_bytes = 12;
  result.src_files = 3;
  result.dest_path = "/mnt/x/Data";
  result.dest_free = 99;
  // Members keep a fixed order; unfinished is null while empty.
  EXPECT_EQ(to_json_text(to_json(result)),
            R"({"ok":false,"blockers":["b"],"warnings":["开始迁移前请关闭正在使用该目录的程序"],)"
            R"("src_bytes":12,"src_files":3,"dest_path":"/mnt/x/Data","dest_free":99,)"
            R"("same_volume":false,"unfinished":null})");
  // The pair becomes an object with members op and stage.
  result.unfinished.emplace("undo", "gather");
  EXPECT_EQ(to_json(result)["unfinished"], (Json{{"op", "undo"}, {"stage", "gather"}}));
}

// As the page calls it: through the application's dispatcher, on the pool.
TEST_F(MigrateCheck, AnswersThePageThroughTheApplication) {
  TempTree tree("check-command");
  OtherVolumeDir other;
  tree.file("Data/a", 1000);
  testing::RecordingHost host;
  Application app(host, StartOptions{});
  // Blocks until the dispatcher's callback fulfils the promise.
  const auto call = [&app](Json args) {
    std::promise<Reply> promise;
    app.dispatcher().invoke("migrate_check", std::move(args),
                            [&promise](const Reply& reply) { promise.set_value(reply); });
    return promise.get_future().get();
  };

  const Reply ok = call({{"src", tree.path("Data")}, {"destRoot", other.path()}});
  ASSERT_TRUE(ok.is_ok()) << ok.error_text();
  const Json& record = ok.value();
  std::vector<std::string> keys;
  for (const auto& [key, value] : record.items()) keys.push_back(key);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"ok", "blockers", "warnings", "src_bytes", "src_files",
                                      "dest_path", "dest_free", "same_volume", "unfinished"}));
  EXPECT_EQ(record["ok"], true);
  EXPECT_EQ(record["src_bytes"], 1000u);
  EXPECT_EQ(record["src_files"], 1u);
  EXPECT_EQ(record["dest_path"], other.path() + "/Data");
  EXPECT_EQ(record["warnings"], Json::array({kClosePrograms}));

  EXPECT_EQ(call({{"src", tree.path("gone")}, {"destRoot", other.path()}}).error_text(),
            "无法读取源路径：No such file or directory");
  // Without destRoot the command fails.
  EXPECT_FALSE(call({{"src", tree.path("Data")}}).is_ok());  // destRoot missing
  // The check created no target directory.
  EXPECT_FALSE(fs::exists(other.path() + "/Data"));
}

}  // namespace
}  // namespace vastmere::migrate
