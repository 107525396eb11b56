#include "migrate/migrate_engine.h"

#include <utility>

#include "core/number_text.h"
#include "core/thread_start.h"
#include "migrate/link_words.h"
#include "migrate/migration_run.h"
#include "migrate/source_switch.h"
#include "migrate/switch_journal.h"
#include "platform/file_copy.h"

namespace vastmere::migrate {
namespace {

constexpr const char* kStoppedMessage = "已停止：已完成部分保留，重新发起会自动续传";

class Migration : MigrationRun {
 public:
  using MigrationRun::MigrationRun;

  void run() {
    // Ended between removing the emptied source and making the link: only the link is
    // missing, and the copy was verified before anything went.
    if (!platform::entry_info(paths_.src) && switch_begun(paths_.src, paths_.dest_path)) {
      return link_emptied_source();
    }
    if (native_style().same_volume(paths_.src, paths_.dest_root, device_of)) {
      // A rename that still answers "cross-device" (a bind mount) takes the copy path.
      if (rename_in_place()) return;
    }
    move_across();
  }

 private:
  void aborted() { emit(make_update("aborted", kStoppedMessage)); }

  // True when it ended the migration; false when the volumes turned out to differ.
  bool rename_in_place() {
    const std::string parent = parent_text(paths_.dest_path, native_style());
    if (!parent.empty()) {
      if (auto made = platform::make_directories(parent); !made) {
        emit(make_update("error", "无法创建目标父目录 " + parent + "：" + made.error()));
        return true;
      }
    }
    emit(make_update("switch", "同卷迁移：重命名（瞬时）…"));
    auto renamed = platform::rename_path(paths_.src, paths_.dest_path);
    if (!renamed) {
      if (renamed.error().cross_device) return false;
      emit(make_update("error", "重命名失败（可能有程序占用目录）：" + renamed.error().text));
      return true;
    }
    if (const std::string failed = make_link(); !failed.empty()) {
      platform::rename_path(paths_.dest_path, paths_.src);
      emit(make_update("error", "创建链接失败，已回滚：" + failed));
      return true;
    }
    emit(make_update("done", in_user_words("迁移完成（同卷 rename + junction）")));
    return true;
  }

  void move_across() {
    totals_ = tree_stats(paths_.src, state_.stop);
    if (totals_.has_link)
      return emit(make_update("error", "源目录内含其他链接，无法迁移（见预检）"));
    if (stopped()) return aborted();
    // A retry after a switch that had begun: the source holds only what was not removed.
    const bool partly_removed = switch_begun(paths_.src, paths_.dest_path);

    emit(counted("copy", "复制中…"));
    report_progress("复制中…");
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
    if (!note_switch_begun(paths_.src, paths_.dest_path)) {
      return emit(make_update("error", "无法记录切换进度，源目录未动"));
    }

    emit(counted("switch", "切换中：删除源目录内容…"));
    std::vector<std::string> failures;
    remove_verified_contents(paths_.src, verified, state_.stop, failures);
    if (stopped()) return aborted();
    if (!failures.empty()) {
      MigrateUpdate u =
          counted("locked", "部分文件被占用，源目录保持原样；关闭相关程序后点「重试」");
      u.locked = std::move(failures);
      return emit(u);
    }
    if (auto gone = platform::remove_entry(paths_.src, true); !gone) {
      return emit(make_update("error", "移除源空目录失败：" + gone.error()));
    }
    link_emptied_source();
  }

  void link_emptied_source() {
    if (const std::string failed = make_link(); !failed.empty()) {
      platform::make_directories(paths_.src);
      return emit(make_update("error", "创建链接失败：" + failed + "（数据已完整保存在目标）"));
    }
    note_switch_finished();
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
    auto info = platform::entry_info(paths.src);
    // A switch that ended before its link was made leaves no source: the retry makes it.
    const bool link_only = !info && switch_begun(paths.src, paths.dest_path) &&
                           platform::directory_info(paths.dest_path, false);
    if (!info && !link_only) return Reply::error(info.error());
    if (info && info->kind != platform::EntryKind::kDirectory) return Reply::error("源必须是目录");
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
