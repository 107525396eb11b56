// The product's own pre-check rules: drive-letter paths, the Windows folder, the reserved
// folders of a volume, FAT32, the software folders of drive C.
#include <algorithm>
#include <array>

#include "migrate/check_rules.h"

namespace vastmere::migrate {
namespace {

// Only the bytes A–Z are lowered. Every other byte, including those of UTF-8 multi-byte
// characters, is kept, so Chinese folder names compare exactly.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return out;
}

class WindowsCheckRules final : public CheckRules {
 public:
  bool may_read(std::string_view path) const override {
    // Local drive paths and paths starting with two backslashes may be read for facts; whether a
    // share counts as local is left to the local-drive checks in judge_check_facts.
    return platform::windows_path_style().is_local_drive_path(path) || path.starts_with("\\\\");
  }

  std::string source_not_local() const override { return "暂不支持该路径类型（需要本地盘符路径）"; }
  std::string destination_not_local() const override { return "目标需为本地盘符路径（如 D:\\）"; }

  std::optional<std::string> location_blocker(const CheckFacts& facts) const override {
    const std::string& src = facts.paths.src;
    // Three characters or fewer is a drive root such as "C:\" (3) or "C:" (2); these are refused
    // before any prefix test.
    if (src.size() <= 3) return "不能迁移盘根";
    const std::string lowered = ascii_lower(src);
    // A plain prefix: C:\Windows.old is the system's too.
    if (lowered.size() > 9 && lowered.starts_with("c:\\windows")) {
      return "系统目录（C:\\Windows）不可迁移";
    }
    // Matched anywhere in the lowered path, so these folders count on any volume and at any depth,
    // e.g. "d:\recovery\x" as well as "c:\recovery".
    for (std::string_view reserved :
         {"\\system volume information", "\\$winreagent", "\\recovery"}) {
      if (lowered.find(reserved) != std::string::npos) return "系统保留目录不可迁移";
    }
    return std::nullopt;
  }

  std::optional<std::string> destination_blocker(const CheckFacts& facts) const override {
    const std::string lowered = ascii_lower(facts.paths.dest_path);
    if (lowered.starts_with("c:\windows"))
      return "目标位于系统目录（C:\Windows）内，不可作为迁移目标";
    for (std::string_view reserved : {"\system volume information", "\$winreagent", "\recovery"}) {
      if (lowered.find(reserved) != std::string::npos)
        return "目标位于系统保留目录内，不可作为迁移目标";
    }
    return std::nullopt;
  }

  std::optional<std::string> link_blocker(const CheckFacts&) const override { return std::nullopt; }

  std::optional<std::string> destination_fs_warning(const CheckFacts& facts) const override {
    const auto& volume = facts.destination.volume;
    // An unknown destination volume gives no warning; the file system's name is compared without
    // case.
    if (volume && ascii_lower(volume->fs) == "fat32") {
      return "目标卷为 FAT32（单文件 4GB 上限），建议选择 NTFS 卷";
    }
    return std::nullopt;
  }

  std::optional<std::string> software_warning(const CheckFacts& facts) const override {
    const auto& style = platform::windows_path_style();
    const std::string& src = facts.paths.src;
    for (std::string_view folder :
         {"C:\\Program Files", "C:\\Program Files (x86)", "C:\\ProgramData"}) {
      // The second test leaves out the folder itself, as compared by the style's key, so only
      // folders below the three warn.
      if (is_within(src, folder, style) && style.key(src) != style.key(folder)) {
        return "这是软件安装/公共数据目录：junction "
               "对程序透明，通常无感；但带自更新校验的软件可能异常，"
               "建议优先在软件内改路径";
      }
    }
    return std::nullopt;
  }
};

}  // namespace

const CheckRules& windows_check_rules() {
  // Built once on the first call and shared by every caller; the rules hold no state.
  static const WindowsCheckRules rules;
  return rules;
}

const CheckRules& check_rules_for(const platform::PathStyle& style) {
  // Any style not named "windows" gets the POSIX rules.
  return style.name() == "windows" ? windows_check_rules() : posix_check_rules();
}

}  // namespace vastmere::migrate
