#include "migrate/migrate_engine.h"

#include <utility>

#include "core/number_text.h"
#include "core/thread_start.h"
#include "migrate/link_words.h"
#include "migrate/migrate_check.h"
#include "migrate/migration_run.h"
#include "migrate/source_switch.h"
#include "platform/file_copy.h"

namespace vastmere::migrate {
namespace {

constexpr const char* kStoppedMessage = "已停止：已完成部分保留，重新发起会自动续传";

class Migration : MigrationRun {
 public:
  Migration(HostServices& host, MigrateState& state, MigratePaths paths)
      : MigrationRun(host, state, std::move(paths), "migrate") {}

  void run() {
    if (!load_journal()) return;
    const ActiveMigration* under_way = active();
    if (under_way && under_way->op == "undo") return roll_back_undo();
    if (under_way) {
      // Ended between removing the emptied source (or renaming it) and making the link,
      // or after the link.
      const bool source_gone = under_way->stage == "switch" || under_way->stage == "rename";
      if (source_gone && !platform::entry_info(paths_.src)) return link_emptied_source(true);
      if (is_link_to(paths_.src, paths_.dest_path)) return finish(true);
    }
    migrate(under_way != nullptr && under_way->stage == "switch");
  }

 private:
  void aborted() { emit(make_update("aborted", kStoppedMessage)); }

  // The pre-check's blockers, on the facts as they are now: the engine takes nobody's word
  // for them.
  bool passes_check() {
    const platform::PathStyle& style = native_style();
    auto facts = gather_check_facts(paths_.src, paths_.dest_root, style);
    if (!facts) {
      emit(make_update("error", facts.error()));
      return false;
    }
    const MigrateCheckResult verdict = judge_check_facts(facts.value(), style);
    if (!verdict.ok) {
      emit(make_update("error", verdict.blockers.front()));
      return false;
    }
    totals_ = facts->source.stats;
    return true;
  }

  void migrate(bool partly_removed) {
    if (!passes_check()) return;
    if (native_style().same_volume(paths_.src, paths_.dest_root, device_of)) {
      // A rename that still answers "cross-device" (a bind mount) takes the copy path.
      if (rename_in_place()) return;
    }
    move_across(partly_removed);
  }

  // An undo under way for this pair is taken back: the link returns, or, once the copy had
  // taken the link's place, the data moves to the destination again.
  void roll_back_undo() {
    if (is_link_to(paths_.src, paths_.dest_path)) return finish(true);
    if (!platform::entry_info(paths_.src)) return link_emptied_source(true);
    migrate(false);
  }

  // True when it ended the migration; false when the volumes turned out to differ.
  bool rename_in_place() {
    const std::string parent = parent_text(paths_.dest_path, native_style());
    if (!parent.empty()) {
      if (auto made = platform::make_directories(parent); !made) {
        emit(make_update("error", "无法创建目标父目录 " + parent + "：" + made.error()));
        return true;
      }
    }
    if (!record_stage("rename")) return true;
    emit(make_update("switch", "同卷迁移：重命名（瞬时）…"));
    auto renamed = platform::rename_path(paths_.src, paths_.dest_path);
    if (!renamed) {
      if (renamed.error().cross_device) return false;
      abandon_run();
      emit(make_update("error", "重命名失败（可能有程序占用目录）：" + renamed.error().text));
      return true;
    }
    if (const std::string failed = make_link(); !failed.empty()) {
      if (platform::rename_path(paths_.dest_path, paths_.src)) abandon_run();
      emit(make_update("error", "创建链接失败，已回滚：" + failed));
      return true;
    }
    if (!finish_journal(true, totals_.bytes, totals_.files)) return true;
    emit(make_update("done", in_user_words("迁移完成（同卷 rename + junction）")));
    return true;
  }

  void move_across(bool partly_removed) {
    if (totals_.has_link)
      return emit(make_update("error", "源目录内含其他链接，无法迁移（见预检）"));
    if (stopped()) return aborted();
    // Named in the journal before the first byte is written, so that whatever a crash
    // leaves is known to be the engine's own.
    if (!record_stage(partly_removed ? "switch" : "copy", paths_.dest_root)) return;

    emit(counted("copy", "复制中…"));
    report_progress("复制中…");
    context_.work_dir = work();
    context_.replace_existing = true;  // the destination is this migration's own
    switch (copy_tree(paths_.src, paths_.dest_path, state_.stop, context_)) {
      case CopyOutcome::kStopped:
        return aborted();
      case CopyOutcome::kFailed: {
        MigrateUpdate u = counted("error", "复制失败：请解决下列文件后重试（已复制的会自动跳过）");
        u.locked = context_.errors;
        return emit(u);
      }
      case CopyOutcome::kComplete:
        break;
    }

    emit(counted("verify", "校验中…"));
    const Verification verified =
        verify_tree(paths_.src, paths_.dest_path, context_, partly_removed, state_.stop);
    if (verified.stopped || stopped()) return aborted();
    if (!verified.differences.empty()) {
      const TreeStats copy = tree_stats(paths_.dest_path, state_.stop);
      MigrateUpdate u = counted(
          "error", "校验不一致（源 " + std::to_string(totals_.files) + " 项/" +
                       format_bytes(totals_.bytes) + "，目标 " + std::to_string(copy.files) +
                       " 项/" + format_bytes(copy.bytes) + "）——迁移期间目录可能被修改");
      u.locked = verified.differences;
      return emit(u);
    }
    // The copy must be on the disk before the first source file goes.
    if (auto synced = platform::sync_file_system(paths_.dest_path); !synced) {
      return emit(make_update("error", "写入目标磁盘失败：" + synced.error()));
    }
    if (!record_stage("switch")) return;

    emit(counted("switch", "切换中：删除源目录内容…"));
    std::vector<std::string> failures;
    const std::uint64_t removed =
        remove_verified_contents(paths_.src, verified, state_.stop, failures);
    if (stopped()) return aborted();
    if (!failures.empty()) {
      const bool untouched = removed == 0 && !partly_removed;
      MigrateUpdate u = counted(
          "locked", untouched
                        ? std::string("部分文件被占用，源目录保持原样；关闭相关程序后点「重试」")
                        : "已从源目录删除 " + std::to_string(removed) +
                              " 个文件，它们校验过的副本在目标；其余 " +
                              std::to_string(failures.size()) +
                              " 项未能删除。关闭相关程序后点「重试」完成迁移，"
                              "或点「撤销迁移」从目标恢复源目录");
      u.locked = std::move(failures);
      return emit(u);
    }
    if (auto gone = platform::remove_entry(paths_.src, true); !gone) {
      return emit(make_update("error", "移除源空目录失败：" + gone.error()));
    }
    link_emptied_source(partly_removed);
  }

  // The source is gone and its verified copy is at the destination: the link takes its
  // place. After a resumed switch the source held only part of the tree, so the totals
  // are the destination's.
  void link_emptied_source(bool measure_destination) {
    if (!platform::directory_info(paths_.dest_path, false)) {
      return emit(make_update("error", "目标目录不存在：" + paths_.dest_path +
                                           "，无法创建链接；源数据不在原位，请手动检查"));
    }
    if (const std::string failed = make_link(); !failed.empty()) {
      platform::make_directories(paths_.src);
      return emit(make_update("error", "创建链接失败：" + failed + "（数据已完整保存在目标）"));
    }
    finish(measure_destination);
  }

  void finish(bool measure_destination) {
    if (measure_destination) totals_ = tree_stats(paths_.dest_path, state_.stop);
    if (!finish_journal(true, totals_.bytes, totals_.files)) return;
    emit(make_update("done", in_user_words("迁移完成：原路径已是指向新位置的 junction"),
                     totals_.bytes, totals_.bytes, totals_.files, totals_.files));
  }

  // The link at the source's path; the reason when there is none.
  std::string make_link() {
    auto made = platform::make_directory_link(paths_.src, paths_.dest_path);
    if (!made) return made.error();
    if (!*made) return "命令成功但未检测到 reparse point";
    return {};
  }
};

}  // namespace

void run_migration(HostServices& host, MigrateState& state, const std::string& src,
                   const std::string& dest_root) {
  Migration(host, state, migrate_paths(src, dest_root, native_style())).run();
}

void register_migrate_engine_commands(Dispatcher& dispatcher, HostServices& host,
                                      MigrateState& state) {
  dispatcher.handle("migrate_start", [&host, &state](const CommandArgs& args) {
    const MigratePaths paths =
        migrate_paths(args.string("src"), args.string("destRoot"), native_style());
    // A run under way for this pair may have removed or linked the source: the engine
    // thread tells which and finishes it.
    const auto journal = read_journal();
    const bool under_way = journal && journal->active_for(paths.src, paths.dest_path);
    if (!under_way) {
      auto info = platform::entry_info(paths.src);
      if (!info) return Reply::error(info.error());
      if (info->kind != platform::EntryKind::kDirectory) return Reply::error("源必须是目录");
    }
    if (!state.try_begin()) return Reply::error("已有迁移在进行");
    state.stop = false;
    const std::string failed = start_detached_thread([&host, &state, paths] {
      Migration(host, state, paths).run();
      state.end();
    });
    if (!failed.empty()) {
      // No thread will clear it.
      state.end();
      return Reply::error("无法启动迁移：" + failed);
    }
    return Reply::ok();
  });
  dispatcher.handle("migrate_stop", [&state](const CommandArgs&) {
    state.stop = true;
    return Reply::ok();
  });
}

}  // namespace vastmere::migrate
