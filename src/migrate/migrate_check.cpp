#include "migrate/migrate_check.h"

#include <atomic>
#include <exception>
#include <optional>
#include <utility>

#include "core/number_text.h"
#include "migrate/check_rules.h"
#include "migrate/link_words.h"
#include "platform/file_system.h"

namespace vastmere::migrate {
namespace {

using platform::EntryKind;

constexpr std::string_view kCloseProgramsText = "开始迁移前请关闭正在使用该目录的程序";

SourceFacts read_source(const MigratePaths& paths, const platform::PathStyle& style,
                        std::optional<std::uint64_t>& device, std::string& error) {
  SourceFacts source;
  const auto info = platform::entry_info(paths.src);
  if (!info) {
    error = "无法读取源路径：" + info.error();
    return source;
  }
  source.read = true;
  source.is_link = info->kind == EntryKind::kLink;
  source.is_directory = info->kind == EntryKind::kDirectory || info->kind == EntryKind::kMountPoint;
  source.is_mount_point = source.is_directory && platform::is_mount_point(paths.src);
  source.resolved = platform::moved_item_path(paths.src);
  // The link a migration leaves goes into the folder that holds the source now.
  if (const auto holder = platform::folder_volume(parent_text(source.resolved, style))) {
    source.fs = holder->fs;
  }
  device = info->identity.volume;
  const std::atomic<bool> never_stop{false};
  source.stats = tree_stats(paths.src, never_stop);
  return source;
}

DestinationFacts read_destination(const MigratePaths& paths, std::optional<std::uint64_t>& device) {
  DestinationFacts destination;
  destination.looked_up = true;
  if (const auto info = platform::directory_info(paths.dest_root, true)) {
    destination.is_directory = true;
    device = info->volume;
  }
  destination.resolved = platform::resolved_path(paths.dest_root);
  if (const auto volume = platform::folder_volume(paths.dest_root)) destination.volume = *volume;
  // A root's name is empty: there is no target to look at.
  if (!paths.name.empty()) {
    destination.dest_path_exists = static_cast<bool>(platform::entry_info(paths.dest_path));
  }
  return destination;
}

}  // namespace

Expected<CheckFacts> gather_check_facts(std::string_view src, std::string_view dest_root,
                                        const platform::PathStyle& style) {
  const CheckRules& rules = check_rules_for(style);
  CheckFacts facts;
  facts.paths = migrate_paths(src, dest_root, style);
  std::optional<std::uint64_t> src_device;
  std::optional<std::uint64_t> dest_device;
  if (rules.may_read(facts.paths.src)) {
    std::string error;
    facts.source = read_source(facts.paths, style, src_device, error);
    if (!error.empty()) return Expected<CheckFacts>::failure(std::move(error));
  }
  if (rules.may_read(facts.paths.dest_root)) {
    facts.destination = read_destination(facts.paths, dest_device);
  }
  const std::string& src_text = facts.paths.src;
  facts.same_volume = style.same_volume(
      src_text, facts.paths.dest_root,
      [&](std::string_view path) { return path == src_text ? src_device : dest_device; });
  return facts;
}

MigrateCheckResult judge_check_facts(const CheckFacts& facts, const platform::PathStyle& style) {
  const CheckRules& rules = check_rules_for(style);
  const MigratePaths& paths = facts.paths;
  const SourceFacts& source = facts.source;
  const DestinationFacts& destination = facts.destination;
  MigrateCheckResult result;
  auto& blockers = result.blockers;
  auto& warnings = result.warnings;
  const auto add = [](std::vector<std::string>& to, std::optional<std::string> text) {
    if (text) to.push_back(std::move(*text));
  };

  if (source.read && (!source.is_directory || source.is_link)) {
    blockers.push_back(
        in_user_words("源不是目录（junction 方式只适用于目录；文件请到对应软件里改路径）"));
  }
  if (source.read && source.is_link) {
    blockers.emplace_back("源本身已是链接（junction/symlink），无需重复迁移");
  }
  if (source.read) add(blockers, rules.link_blocker(facts));
  if (!style.is_local_drive_path(paths.src)) blockers.push_back(rules.source_not_local());
  if (!style.is_local_drive_path(paths.dest_root)) {
    blockers.push_back(rules.destination_not_local());
  }
  if (destination.looked_up && !destination.is_directory) {
    blockers.push_back("目标文件夹不存在：" + paths.dest_root);
  }
  add(blockers, rules.location_blocker(facts));
  if (paths.name.empty()) blockers.emplace_back("无法解析目录名");
  result.dest_path = paths.dest_path;
  // The folder itself counts too: moving a directory into itself is as impossible.
  const bool inside_by_text = is_within(paths.dest_root, paths.src, style);
  const bool inside_by_place = !source.resolved.empty() && !destination.resolved.empty() &&
                               is_within(destination.resolved, source.resolved, style);
  if (inside_by_text || inside_by_place) blockers.emplace_back("目标不能位于源目录内部");
  if (destination.dest_path_exists) blockers.push_back("目标位置已存在：" + paths.dest_path);
  if (source.read) {
    if (source.stats.has_link) {
      blockers.emplace_back("源目录内含其他链接（junction/symlink），暂不支持嵌套链接迁移");
    }
    if (source.stats.unreadable > 0) {
      warnings.push_back(std::to_string(source.stats.unreadable) +
                         " 个子项无法读取（权限限制），迁移会在这些项上失败");
    }
    result.src_bytes = source.stats.bytes;
    result.src_files = source.stats.files;
  }
  result.same_volume = facts.same_volume;
  if (destination.volume) result.dest_free = destination.volume->free_bytes;
  if (!result.same_volume) add(warnings, rules.destination_fs_warning(facts));
  // A rename needs no space; a missing destination is blocked already.
  if (!result.same_volume && destination.is_directory && result.dest_free < result.src_bytes) {
    blockers.push_back("目标空间不足：需要 " + format_bytes(result.src_bytes) + "，目标仅剩 " +
                       format_bytes(result.dest_free));
  }
  add(warnings, rules.software_warning(facts));
  warnings.emplace_back(kCloseProgramsText);
  result.ok = blockers.empty();
  return result;
}

Expected<MigrateCheckResult> migrate_check(std::string_view src, std::string_view dest_root) {
  const platform::PathStyle& style = platform::native_path_style();
  auto facts = gather_check_facts(src, dest_root, style);
  if (!facts) return Expected<MigrateCheckResult>::failure(facts.error());
  return judge_check_facts(facts.value(), style);
}

Json to_json(const MigrateCheckResult& result) {
  Json record = Json::object();
  record["ok"] = result.ok;
  record["blockers"] = result.blockers;
  record["warnings"] = result.warnings;
  record["src_bytes"] = result.src_bytes;
  record["src_files"] = result.src_files;
  record["dest_path"] = result.dest_path;
  record["dest_free"] = result.dest_free;
  record["same_volume"] = result.same_volume;
  return record;
}

void register_migrate_check_command(Dispatcher& dispatcher) {
  dispatcher.handle("migrate_check", [](const CommandArgs& args) {
    try {
      auto result = migrate_check(args.string("src"), args.string("destRoot"));
      if (!result) return Reply::error(result.error());
      return Reply::ok(to_json(result.value()));
    } catch (const std::exception& e) {
      return Reply::error(std::string("内部错误：") + e.what());
    }
  });
}

}  // namespace vastmere::migrate
