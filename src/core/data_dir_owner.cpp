/*
 * Tightens the data directory to its owner and turns a foreign entry into a refusal text naming
 * that entry and its owner.
 */
#include "core/data_dir_owner.h"

#include "core/data_dir.h"
#include "platform/owner_only.h"

namespace vastmere {

std::optional<std::string> data_directory_refusal() {
  const auto directory = data_directory();
  if (!directory) return std::nullopt;
  const auto fixed = platform::make_owner_only(*directory);
  if (fixed) return std::nullopt;
  const platform::ForeignEntry& entry = fixed.error();
  // The wording tells the directory itself apart from an entry inside it.
  const std::string what = entry.path == *directory ? "数据目录 " : "数据目录中的 ";
  return "拒绝启动：" + what + entry.path + " 不属于当前用户（属于 " + entry.owner + "）。" +
         "其他用户可借此读取 AI 通道的令牌，或放入本程序会信任的文件。" +
         "请确认后删除它，或把它的所有者改为当前用户，再重新启动。";
}

}  // namespace vastmere
