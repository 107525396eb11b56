/*
 * Decides whether a directory may move behind a link, in two steps. gather_check_facts reads the
 * journal, the source (its metadata and a full tree walk), the destination folder with its
 * ancestors' identities, and the program's data and home folders into one CheckFacts.
 * judge_check_facts then applies the shared and platform rules to those facts alone and never
 * touches the disk. migrate_check joins the two for the native path style, and to_json turns the
 * verdict into a record. The registered commands expose that verdict and the journal's history,
 * and both steps pick their rules by style through check_rules_for.
 */
#include "migrate/migrate_check.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <optional>
#include <utility>

#include "core/data_dir.h"
#include "core/number_text.h"
#include "migrate/check_rules.h"
#include "migrate/link_words.h"
#include "platform/file_system.h"
#include "platform/system.h"
#include "platform/volumes.h"

namespace vastmere::migrate {
namespace {

using platform::EntryKind;

constexpr std::string_view kCloseProgramsText = "开始迁移前请关闭正在使用该目录的程序";
constexpr std::string_view kUnfinishedText = "上次迁移未完成，可继续或撤销";

// The identity of what `path` leads to, links followed; nothing when unknown.
std::optional<platform::FileIdentity> identity_of(const std::string& path) {
  // An empty resolution means the path could not be followed. A default-constructed identity is
  // treated the same way, so unknowns never compare equal later.
  const std::string resolved = platform::resolved_path(path);
  if (resolved.empty()) return std::nullopt;
  const auto info = platform::entry_info(resolved);
  if (!info || info->identity == platform::FileIdentity{}) return std::nullopt;
  return info->identity;
}

// A source that is missing may be the one of a run under way, which had removed it.
SourceFacts read_source(const MigratePaths& paths, const platform::PathStyle& style,
                        bool may_be_missing, std::optional<std::uint64_t>& device,
                        std::string& error) {
  SourceFacts source;
  const auto info = platform::entry_info(paths.src);
  // A failed read leaves read false, so judge_check_facts skips the source rules that need facts.
  // The error is kept only when no unfinished run could explain the absence.
  if (!info) {
    if (!may_be_missing) error = "无法读取源路径：" + info.error();
    return source;
  }
  source.read = true;
  source.is_link = info->kind == EntryKind::kLink;
  // A mount point is checked like a directory and is also flagged separately.
  source.is_directory = info->kind == EntryKind::kDirectory || info->kind == EntryKind::kMountPoint;
  source.is_mount_point = source.is_directory && platform::is_mount_point(paths.src);
  source.resolved = platform::moved_item_path(paths.src);
  const std::string holder = parent_text(source.resolved, style);
  // The link a migration leaves goes into the folder that holds the source now.
  if (const auto volume = platform::folder_volume(holder)) source.fs = volume->fs;
  if (!(info->identity == platform::FileIdentity{})) source.identity = info->identity;
  source.parent_identity = identity_of(holder);
  // The volume is passed back even when the identity is unknown; gather_check_facts uses it for
  // the same-volume test.
  device = info->identity.volume;
  const std::atomic<bool> never_stop{false};
  // The walk cannot be stopped. It also fills the set of directory identities that the
  // inside-the-source test uses.
  source.stats = tree_stats(paths.src, never_stop, &source.directories);
  return source;
}

DestinationFacts read_destination(const MigratePaths& paths, const platform::PathStyle& style,
                                  std::optional<std::uint64_t>& device) {
  DestinationFacts destination;
  // Set before any lookup, so judge_check_facts can tell a destination that was never read from
  // one that failed to read.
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
    destination.dest_path_identity = identity_of(paths.dest_path);
  }
  // Collects the identities of the resolved destination folder and then each ancestor, nearest
  // first, skipping unknown ones; chain.front() is the folder itself when its identity is known.
  // The loop ends when parent_text gives back the same text or text without a separator.
  for (std::string at = destination.resolved; !at.empty();) {
    if (const auto info = platform::entry_info(at);
        info && !(info->identity == platform::FileIdentity{})) {
      destination.chain.push_back(info->identity);
    }
    std::string up = parent_text(at, style);
    if (up == at || up.find(style.separator()) == std::string::npos) break;
    at = std::move(up);
  }
  return destination;
}

ProtectedPlaces protected_places() {
  ProtectedPlaces places;
  // A lookup that fails yields an empty string, which turns off the rules that use it; a path that
  // cannot be resolved is kept as written.
  const auto resolved = [](const Expected<std::string>& path) {
    if (!path) return std::string();
    std::string r = platform::resolved_path(*path);
    return r.empty() ? *path : r;
  };
  places.data_dir = resolved(data_directory());
  places.home = resolved(platform::home_directory());
  return places;
}

bool same_identity(const std::optional<platform::FileIdentity>& a,
                   const std::optional<platform::FileIdentity>& b) {
  // Two unknown identities never match.
  return a && b && *a == *b;
}

}  // namespace

Expected<CheckFacts> gather_check_facts(std::string_view src, std::string_view dest_root,
                                        const platform::PathStyle& style) {
  const CheckRules& rules = check_rules_for(style);
  CheckFacts facts;
  facts.paths = migrate_paths(src, dest_root, style);
  // A journal that cannot be read does not end the check: its error is stored and becomes a
  // blocker in judge_check_facts.
  if (auto journal = read_journal()) {
    facts.journal = std::move(journal.value());
    // Only a run recorded for this exact source and destination path makes the check a resume.
    if (const auto* active = facts.journal.active_for(facts.paths.src, facts.paths.dest_path)) {
      facts.unfinished = *active;
    }
  } else {
    facts.journal_error = journal.error();
  }
  std::optional<std::uint64_t> src_device;
  std::optional<std::uint64_t> dest_device;
  // Paths the rules may not read keep default facts: read and looked_up stay false, and the rules
  // that depend on them are skipped.
  if (rules.may_read(facts.paths.src)) {
    std::string error;
    // With an unfinished run the source may already be gone, so a missing source is not an error.
    facts.source = read_source(facts.paths, style, facts.unfinished.has_value(), src_device, error);
    if (!error.empty()) return Expected<CheckFacts>::failure(std::move(error));
  }
  if (rules.may_read(facts.paths.dest_root)) {
    facts.destination = read_destination(facts.paths, style, dest_device);
  }
  facts.protected_places = protected_places();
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
  const ProtectedPlaces& places = facts.protected_places;
  // A run under way for this pair owns its destination and may have removed or linked
  // the source already: finishing or rolling it back is what is left to do.
  const bool resuming = facts.unfinished.has_value();
  MigrateCheckResult result;
  auto& blockers = result.blockers;
  auto& warnings = result.warnings;
  // A rule that returns nothing adds nothing.
  const auto add = [](std::vector<std::string>& to, std::optional<std::string> text) {
    if (text) to.push_back(std::move(*text));
  };

  if (!facts.journal_error.empty()) {
    blockers.push_back("无法读取迁移记录：" + facts.journal_error);
  } else if (facts.journal.active && !resuming) {
    const ActiveMigration& other = *facts.journal.active;
    blockers.push_back("另一项迁移未完成：" + other.src + " → " + other.dest +
                       "，请先继续或撤销它");
  }
  // A link source fails this test and the next one, so it gets both messages. A resumed run skips
  // both, since its source may already be the link.
  if (source.read && !resuming && (!source.is_directory || source.is_link)) {
    blockers.push_back(
        in_user_words("源不是目录（junction 方式只适用于目录；文件请到对应软件里改路径）"));
  }
  if (source.read && !resuming && source.is_link) {
    blockers.emplace_back("源本身已是链接（junction/symlink），无需重复迁移");
  }
  if (source.read) add(blockers, rules.link_blocker(facts));
  // Uses the style directly, so a path that may_read allowed, such as a share, can still be
  // blocked here.
  if (!style.is_local_drive_path(paths.src)) blockers.push_back(rules.source_not_local());
  if (!style.is_local_drive_path(paths.dest_root)) {
    blockers.push_back(rules.destination_not_local());
  }
  // A destination that was never read (looked_up false) is not reported as missing.
  if (destination.looked_up && !destination.is_directory) {
    blockers.push_back("目标文件夹不存在：" + paths.dest_root);
  }
  add(blockers, rules.location_blocker(facts));
  if (paths.name.empty()) blockers.emplace_back("无法解析目录名");
  result.dest_path = paths.dest_path;

  // The same place under another name (a bind mount, a link): by identity, not by text.
  if (same_identity(source.identity, destination.dest_path_identity) ||
      (!destination.chain.empty() &&
       same_identity(source.parent_identity, destination.chain.front()))) {
    blockers.emplace_back("目标与源是同一位置");
  }
  // The folder itself counts too: moving a directory into itself is as impossible.
  const bool inside_by_text = is_within(paths.dest_root, paths.src, style);
  const bool inside_by_place = !source.resolved.empty() && !destination.resolved.empty() &&
                               is_within(destination.resolved, source.resolved, style);
  // True when any ancestor of the destination folder is the source or any directory found in the
  // source's walk, which catches a link or mount that leads from the destination back into the
  // source.
  const bool inside_by_identity = std::any_of(
      destination.chain.begin(), destination.chain.end(), [&](const platform::FileIdentity& id) {
        return (source.identity && id == *source.identity) ||
               source.directories.contains({id.volume, id.index});
      });
  // At most one of the two messages is added, and the text and place tests come first.
  if (inside_by_text || inside_by_place) {
    blockers.emplace_back("目标不能位于源目录内部");
  } else if (inside_by_identity) {
    blockers.emplace_back("目标位于源目录之内");
  }
  // A resumed run owns the existing target, so only a fresh run is blocked by it.
  if (destination.dest_path_exists && !resuming) {
    blockers.push_back("目标位置已存在：" + paths.dest_path);
  }
  add(blockers, rules.destination_blocker(facts));

  // The program's own files and the user's home stay where they are: the journal would
  // move under the migration that writes it, and a home behind a link breaks logins.
  const std::string& src_place = source.resolved;
  // For the data directory, containment in either direction blocks. For home, only a source that
  // is home or one of its ancestors blocks, so a folder inside home may still move.
  if (!src_place.empty() && !places.data_dir.empty() &&
      (is_within(src_place, places.data_dir, style) ||
       is_within(places.data_dir, src_place, style))) {
    blockers.emplace_back("不能迁移本程序的数据目录（或包含它的目录）");
  } else if (!src_place.empty() && !places.home.empty() &&
             is_within(places.home, src_place, style)) {
    blockers.emplace_back("不能迁移用户主目录或其上级目录");
  }
  if (!destination.resolved.empty() && !places.data_dir.empty() &&
      is_within(destination.resolved, places.data_dir, style)) {
    blockers.emplace_back("目标不能位于本程序的数据目录内");
  }

  if (source.read) {
    if (source.stats.has_link) {
      blockers.emplace_back("源目录内含其他链接（junction/symlink），暂不支持嵌套链接迁移");
    }
    if (source.stats.special_count > 0) {
      std::string names;
      for (const std::string& path : source.stats.special) {
        // Names are joined with "、". When the count exceeds the names kept, "等" marks the rest:
        // with 5 special files and 3 names kept, 3 names are listed and it is added.
        names += (names.empty() ? "" : "、") + path;
      }
      if (source.stats.special_count > source.stats.special.size()) names += " 等";
      blockers.push_back("源目录内含 " + std::to_string(source.stats.special_count) +
                         " 个特殊文件（管道、套接字或设备），无法复制：" + names);
    }
    if (source.stats.unreadable > 0) {
      warnings.push_back(std::to_string(source.stats.unreadable) +
                         " 个子项无法读取（权限限制），迁移会在这些项上失败");
    }
    // Without a read source both totals stay 0.
    result.src_bytes = source.stats.bytes;
    result.src_files = source.stats.files;
  }
  result.same_volume = facts.same_volume;
  // dest_free stays 0 when the destination volume is unknown.
  if (destination.volume) result.dest_free = destination.volume->free_bytes;
  // Given only when the move crosses volumes.
  if (!result.same_volume) add(warnings, rules.destination_fs_warning(facts));
  // A rename needs no space; a missing destination is blocked already; a run under way
  // has part of its copy in place, and a lack of space ends its copy cleanly.
  if (!result.same_volume && !resuming && destination.is_directory &&
      result.dest_free < result.src_bytes) {
    blockers.push_back("目标空间不足：需要 " + format_bytes(result.src_bytes) + "，目标仅剩 " +
                       format_bytes(result.dest_free));
  }
  add(warnings, rules.software_warning(facts));
  if (resuming) {
    warnings.emplace_back(kUnfinishedText);
    // The op and stage come straight from the journal's entry for this pair.
    result.unfinished.emplace(facts.unfinished->op, facts.unfinished->stage);
  }
  // Added last and always, which keeps warnings non-empty.
  warnings.emplace_back(kCloseProgramsText);
  result.ok = blockers.empty();
  return result;
}

Expected<MigrateCheckResult> migrate_check(std::string_view src, std::string_view dest_root) {
  const platform::PathStyle& style = platform::native_path_style();
  auto facts = gather_check_facts(src, dest_root, style);
  // A source that could not be read ends the check here with its reason, before any rule runs.
  if (!facts) return Expected<MigrateCheckResult>::failure(facts.error());
  return judge_check_facts(facts.value(), style);
}

Json to_json(const MigrateCheckResult& result) {
  // Keys are written in the order the header gives; unfinished is always present, as null when
  // there is no run.
  Json record = Json::object();
  record["ok"] = result.ok;
  record["blockers"] = result.blockers;
  record["warnings"] = result.warnings;
  record["src_bytes"] = result.src_bytes;
  record["src_files"] = result.src_files;
  record["dest_path"] = result.dest_path;
  record["dest_free"] = result.dest_free;
  record["same_volume"] = result.same_volume;
  if (result.unfinished) {
    Json unfinished = Json::object();
    unfinished["op"] = result.unfinished->first;
    unfinished["stage"] = result.unfinished->second;
    record["unfinished"] = std::move(unfinished);
  } else {
    record["unfinished"] = nullptr;
  }
  return record;
}

void register_migrate_check_command(Dispatcher& dispatcher) {
  dispatcher.handle("migrate_check", [](const CommandArgs& args) {
    // Any exception from gathering or judging becomes an error reply with an internal-error prefix
    // instead of leaving the handler.
    try {
      auto result = migrate_check(args.string("src"), args.string("destRoot"));
      if (!result) return Reply::error(result.error());
      return Reply::ok(to_json(result.value()));
    } catch (const std::exception& e) {
      return Reply::error(std::string("内部错误：") + e.what());
    }
  });
  dispatcher.handle("migrate_history", [](const CommandArgs&) {
    // The history command reads the journal afresh on each call.
    auto journal = read_journal();
    if (!journal) return Reply::error("无法读取迁移记录：" + journal.error());
    return Reply::ok(to_json(journal.value()));
  });
}

}  // namespace vastmere::migrate
