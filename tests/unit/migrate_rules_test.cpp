// The pre-check's text rules for both path styles, judged on facts as the system would
// report them: which places may not move, which deserve a warning, the derived paths.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "migrate/migrate_check.h"
#include "migrate/migrate_paths.h"

namespace vastmere::migrate {
namespace {

// expect_rows appends this text last to every row's expected warnings.
constexpr const char* kClosePrograms = "开始迁移前请关闭正在使用该目录的程序";
constexpr const char* kSoftware =
    "这是软件安装/公共数据目录：junction 对程序透明，通常无感；但带自更新校验的软件可能异常，"
    "建议优先在软件内改路径";
// Differs from kSoftware only in the word for the link, since the Windows text names a junction.
constexpr const char* kSoftwarePosix =
    "这是软件安装/公共数据目录：符号链接对程序透明，通常无感；但带自更新校验的软件可能异常，"
    "建议优先在软件内改路径";

// A plain directory moving to a folder that exists, on another volume with room to spare;
// `resolved` is where the source really lies when that differs from its text.
CheckFacts facts_for(const std::string& src, const std::string& dest,
                     const platform::PathStyle& style, const std::string& resolved = "") {
  CheckFacts facts;
  facts.paths = migrate_paths(src, dest, style);
  facts.source.read = true;
  facts.source.is_directory = true;
  // An empty resolved means the source lies where its normalised text says.
  facts.source.resolved = resolved.empty() ? facts.paths.src : resolved;
  facts.destination.looked_up = true;
  facts.destination.is_directory = true;
  facts.destination.resolved = facts.paths.dest_root;
  // With ext4 here, no file-system warning is expected unless a test edits the volume, as the
  // FAT32 check below does.
  facts.destination.volume = platform::FolderVolume{"ext4", 1ull << 40};
  return facts;
}

struct Row {
  std::string src;
  std::vector<std::string> blockers;
  std::vector<std::string> warnings;  // before the closing one
  std::string resolved = "";
};

void expect_rows(const std::vector<Row>& rows, const std::string& dest,
                 const platform::PathStyle& style) {
  for (const Row& row : rows) {
    const CheckFacts facts = facts_for(row.src, dest, style, row.resolved);
    // Blockers and warnings are compared in order, and ok must be true exactly when there are no
    // blockers.
    const MigrateCheckResult result = judge_check_facts(facts, style);
    std::vector<std::string> warnings = row.warnings;
    warnings.emplace_back(kClosePrograms);
    EXPECT_EQ(result.blockers, row.blockers) << row.src;
    EXPECT_EQ(result.warnings, warnings) << row.src;
    EXPECT_EQ(result.ok, row.blockers.empty()) << row.src;
  }
}

TEST(MigrateRulesPosix, SystemTreesRootsAndSoftwareFolders) {
  // Matching is by whole path component: /usrdata/x and /home/me/usr pass, and /var/library gets
  // only the software warning. /opt itself passes while folders under it are warned about. The
  // root collects three blockers in a fixed order.
  expect_rows(
      {
          {"/home/me/Data", {}, {}},
          {"/usr/share/doc", {"系统目录（/usr）不可迁移"}, {}},
          {"/usr/local/games", {"系统目录（/usr）不可迁移"}, {}},
          {"/usr", {"系统目录（/usr）不可迁移"}, {}},
          {"/lib64/extra", {"系统目录（/lib64）不可迁移"}, {}},
          {"/libx32", {"系统目录（/libx32）不可迁移"}, {}},
          {"/etc/apt", {"系统目录（/etc）不可迁移"}, {}},
          {"/boot/grub", {"系统目录（/boot）不可迁移"}, {}},
          {"/srv/www", {"系统目录（/srv）不可迁移"}, {}},
          {"/var/lib/docker", {"系统目录（/var/lib）不可迁移"}, {}},
          // /var holds /var/lib: moving it would move the system's state along.
          {"/var", {"系统目录（/var/lib）不可迁移"}, {}},
          {"/var/cache/app", {}, {kSoftwarePosix}},
          {"/var/library", {}, {kSoftwarePosix}},
          {"/opt/app", {}, {kSoftwarePosix}},
          {"/opt", {}, {}},
          {"/usrdata/x", {}, {}},
          {"/home/me/usr", {}, {}},
          {"/home/me/lost+found", {"系统保留目录不可迁移"}, {}},
          {"/mnt/disk/lost+found/old", {"系统保留目录不可迁移"}, {}},
          // Where it really lies decides, not how it is spelled.
          {"/home/me/to-usr/share", {"系统目录（/usr）不可迁移"}, {}, "/usr/share"},
          {"/usr/../home/me/Data", {}, {}, "/home/me/Data"},
          {"/", {"不能迁移盘根", "无法解析目录名", "目标不能位于源目录内部"}, {}},
      },
      "/mnt/backup", platform::posix_path_style());
}

TEST(MigrateRulesPosix, AMountPointIsAVolumeRootWhateverItsName) {
  const auto& style = platform::posix_path_style();
  CheckFacts facts = facts_for("/usr/share", "/mnt/backup", style);
  facts.source.is_mount_point = true;
  // The mount-point flag outranks the text: /usr/share mounted on its own gets only the
  // volume-root blocker, not the /usr one.
  EXPECT_EQ(judge_check_facts(facts, style).blockers, std::vector<std::string>{"不能迁移盘根"});
}

TEST(MigrateRulesWindows, TheProductsOwnPlaces) {
  // Windows rules ignore case and also catch names that begin with a protected name, so
  // windows.old and recoveryfiles are blocked. A UNC source is refused as an unsupported path
  // type.
  expect_rows(
      {
          {"C:\\Users\\me\\Data", {}, {}},
          {"C:\\", {"不能迁移盘根", "无法解析目录名"}, {}},
          {"C:\\Windows\\Temp", {"系统目录（C:\\Windows）不可迁移"}, {}},
          {"c:\\windows.old", {"系统目录（C:\\Windows）不可迁移"}, {}},
          {"D:\\Recovery", {"系统保留目录不可迁移"}, {}},
          {"D:\\recoveryfiles", {"系统保留目录不可迁移"}, {}},
          {"E:\\System Volume Information\\x", {"系统保留目录不可迁移"}, {}},
          {"\\\\server\\share\\dir", {"暂不支持该路径类型（需要本地盘符路径）"}, {}},
          {"C:\\Program Files\\App", {}, {kSoftware}},
          {"c:\\programdata\\Vendor", {}, {kSoftware}},
          {"C:\\Program Files", {}, {}},
      },
      "D:\\", platform::windows_path_style());
}

TEST(MigrateRulesWindows, DestinationRulesAsWritten) {
  const auto& style = platform::windows_path_style();
  CheckFacts facts = facts_for("C:\\Users\\me\\Data", "D:\\", style);
  // D:\ followed by \Data: the system accepts it and the migration uses the same text.
  EXPECT_EQ(facts.paths.dest_path, "D:\\\\Data");
  // Changing only the file system to fat32 adds its warning ahead of the closing one.
  facts.destination.volume->fs = "fat32";
  MigrateCheckResult result = judge_check_facts(facts, style);
  EXPECT_EQ(result.warnings,
            (std::vector<std::string>{"目标卷为 FAT32（单文件 4GB 上限），建议选择 NTFS 卷",
                                      kClosePrograms}));

  facts = facts_for("C:\\Users\\me\\Data", "\\\\nas\\share", style);
  EXPECT_EQ(judge_check_facts(facts, style).blockers,
            std::vector<std::string>{"目标需为本地盘符路径（如 D:\\）"});
  // The destination is found inside the source even though the letters differ in case.
  facts = facts_for("C:\\Users\\me\\Data", "c:\\users\\ME\\data\\Inner", style);
  EXPECT_EQ(judge_check_facts(facts, style).blockers,
            std::vector<std::string>{"目标不能位于源目录内部"});
}

TEST(MigratePaths, NormalisesArgumentsAndDerivesTheTarget) {
  const auto& posix = platform::posix_path_style();
  // Surrounding spaces and trailing separators are removed, and name is the last component of the
  // source.
  MigratePaths paths = migrate_paths(" /home/me/Data/// ", "/mnt/disk/", posix);
  EXPECT_EQ(paths.src, "/home/me/Data");
  EXPECT_EQ(paths.dest_root, "/mnt/disk");
  EXPECT_EQ(paths.name, "Data");
  EXPECT_EQ(paths.dest_path, "/mnt/disk/Data");
  // A destination of / gives /Data without a doubled separator, and the root has an empty name.
  EXPECT_EQ(migrate_paths("/home/me/Data", "/", posix).dest_path, "/Data");
  EXPECT_EQ(migrate_paths("/", "/mnt", posix).name, "");

  const auto& windows = platform::windows_path_style();
  paths = migrate_paths("  C:\\Users\\me\\Data\\\\ ", "D:\\", windows);
  EXPECT_EQ(paths.src, "C:\\Users\\me\\Data");
  EXPECT_EQ(paths.dest_root, "D:\\");
  EXPECT_EQ(paths.dest_path, "D:\\\\Data");
}

}  // namespace
}  // namespace vastmere::migrate
