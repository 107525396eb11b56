// The Linux meaning of the pre-check rules: absolute paths, mount points as volume roots,
// the trees the system lives in, FAT-family file systems that hold no symbolic link.
#include <algorithm>
#include <array>
#include <vector>

#include "migrate/check_rules.h"

namespace vastmere::migrate {
namespace {

constexpr std::string_view kSoftwareText =
    "这是软件安装/公共数据目录：符号链接对程序透明，通常无感；但带自更新校验的软件可能异常，"
    "建议优先在软件内改路径";

std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> parts;
  while (!path.empty()) {
    const std::size_t slash = path.find('/');
    const std::string_view part = path.substr(0, slash);
    if (!part.empty()) parts.push_back(part);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return parts;
}

// The system tree that `path` is, lies in, or holds ("/var" holds /var/lib); empty when
// none. `path` is canonical and absolute.
std::string system_tree(std::string_view path) {
  static constexpr std::array<std::string_view, 10> kTrees = {"bin", "boot", "dev", "etc", "proc",
                                                              "run", "sbin", "srv", "sys", "usr"};
  const auto parts = components(path);
  if (parts.empty()) return {};
  const std::string_view top = parts[0];
  if (std::find(kTrees.begin(), kTrees.end(), top) != kTrees.end() || top.starts_with("lib")) {
    return "/" + std::string(top);
  }
  if (top == "var" && (parts.size() == 1 || parts[1] == "lib")) return "/var/lib";
  return {};
}

// The canonical place of the source when it could be resolved, else its text.
std::string_view source_place(const CheckFacts& facts) {
  return facts.source.resolved.empty() ? std::string_view(facts.paths.src)
                                       : std::string_view(facts.source.resolved);
}

bool is_memory_fs(std::string_view fs) { return fs == "tmpfs" || fs == "ramfs"; }

// File systems without symbolic links, Unix permissions or hard links.
bool is_fat_family(std::string_view fs) { return fs == "vfat" || fs == "msdos" || fs == "exfat"; }

class PosixCheckRules final : public CheckRules {
 public:
  bool may_read(std::string_view path) const override { return path.starts_with('/'); }

  std::string source_not_local() const override { return "暂不支持该路径类型（需要绝对路径）"; }
  std::string destination_not_local() const override { return "目标需为绝对路径（如 /mnt/data）"; }

  std::optional<std::string> location_blocker(const CheckFacts& facts) const override {
    const std::string_view place = source_place(facts);
    if (!place.starts_with('/')) return std::nullopt;
    if (facts.source.is_mount_point || place == "/") return "不能迁移盘根";
    if (const std::string tree = system_tree(place); !tree.empty()) {
      return "系统目录（" + tree + "）不可迁移";
    }
    for (std::string_view part : components(place)) {
      if (part == "lost+found") return "系统保留目录不可迁移";
    }
    return std::nullopt;
  }

  std::optional<std::string> destination_blocker(const CheckFacts& facts) const override {
    const DestinationFacts& destination = facts.destination;
    const std::string place =
        destination.resolved.empty()
            ? facts.paths.dest_path
            : child_path(destination.resolved, facts.paths.name, platform::posix_path_style());
    if (!place.starts_with('/')) return std::nullopt;
    // What lives in memory is gone at the next start, and the link would lead nowhere.
    if (destination.volume && is_memory_fs(destination.volume->fs)) {
      return "目标位于内存文件系统（" + destination.volume->fs + "），重启后内容会丢失";
    }
    if (const std::string tree = system_tree(place); !tree.empty()) {
      return "目标位于系统目录（" + tree + "）内，不可作为迁移目标";
    }
    return std::nullopt;
  }

  std::optional<std::string> link_blocker(const CheckFacts& facts) const override {
    if (!is_fat_family(facts.source.fs)) return std::nullopt;
    return "源所在文件系统（" + facts.source.fs + "）不能保存符号链接，无法在原位置留下链接";
  }

  std::optional<std::string> destination_fs_warning(const CheckFacts& facts) const override {
    const auto& volume = facts.destination.volume;
    if (!volume) return std::nullopt;
    if (volume->fs == "vfat" || volume->fs == "msdos") {
      return "目标卷为 FAT（" + volume->fs +
             "，单文件 4GB 上限，不保存权限与硬链接），建议选择 ext4 等文件系统的卷";
    }
    if (volume->fs == "exfat") {
      return std::string("目标卷为 exFAT（不保存权限与硬链接），建议选择 ext4 等文件系统的卷");
    }
    return std::nullopt;
  }

  std::optional<std::string> software_warning(const CheckFacts& facts) const override {
    const std::string_view place = source_place(facts);
    if (!system_tree(place).empty()) return std::nullopt;  // blocked already
    const auto parts = components(place);
    if (parts.size() >= 2 && (parts[0] == "opt" || parts[0] == "var" || parts[0] == "srv")) {
      return std::string(kSoftwareText);
    }
    return std::nullopt;
  }
};

}  // namespace

const CheckRules& posix_check_rules() {
  static const PosixCheckRules rules;
  return rules;
}

}  // namespace vastmere::migrate
