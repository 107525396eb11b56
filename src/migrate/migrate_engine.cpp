#include "migrate/migrate_engine.h"

#include <utility>

#include "core/number_text.h"
#include "core/thread_start.h"
#include "migrate/link_words.h"
#include "migrate/migrate_paths.h"
#include "migrate/migrate_update.h"
#include "migrate/source_switch.h"
#include "migrate/switch_journal.h"
#include "migrate/tree_copy.h"
#include "migrate/tree_stats.h"
#include "platform/file_copy.h"
#include "platform/file_system.h"
#include "platform/path_style.h"

namespace vastmere::migrate {
namespace {

constexpr const char* kStoppedMessage = "已停止：已完成部分保留，重新发起会自动续传";

const platform::PathStyle& style() { return platform::native_path_style(); }

MigrateUpdate update(std::string stage, std::string message) {
  MigrateUpdate u;
  u.stage = std::move(stage);
  u.message = std::move(message);
  return u;
}

std::optional<std::uint64_t> device_of(std::string_view path) {
  auto info = platform::directory_info(std::string(path), true);
  if (!info) return std::nullopt;
  return info->volume;
}

class Migration {
 public:
  Migration(HostServices& host, MigrateState& state, MigratePaths paths)
      : host_(host), state_(state), paths_(std::move(paths)) {}

  void run() {
    // Ended between removing the emptied source and making the link: only the link is
    // missing, and the copy was verified before anything went.
    if (!platform::entry_info(paths_.src) && switch_begun(paths_.src, paths_.dest_path)) {
      return link_emptied_source();
    }
    if (style().same_volume(paths_.src, paths_.dest_root, device_of)) {
      // A rename that still answers "cross-device" (a bind mount) takes the copy path.
      if (rename_in_place()) return;
    }
    move_across();
  }

 private:
  void emit(const MigrateUpdate& u) { emit_update(host_, u); }

  void emit_counted(std::string stage, std::string message) {
    MigrateUpdate u = update(std::move(stage), std::move(message));
    u.bytes_done = context_.bytes_done;
    u.bytes_total = totals_.bytes;
    u.files_done = context_.files_done;
    u.files_total = totals_.files;
    emit(u);
  }

  void aborted() { emit(update("aborted", kStoppedMessage)); }

  bool stopped() const { return state_.stop.load(); }

  // True when it ended the migration; false when the volumes turned out to differ.
  bool rename_in_place() {
    const std::string parent = parent_text(paths_.dest_path, style());
    if (!parent.empty()) {
      if (auto made = platform::make_directories(parent); !made) {
        emit(update("error", "无法创建目标父目录 " + parent + "：" + made.error()));
        return true;
      }
    }
    emit(update("switch", "同卷迁移：重命名（瞬时）…"));
    auto renamed = platform::rename_path(paths_.src, paths_.dest_path);
    if (!renamed) {
      if (renamed.error().cross_device) return false;
      emit(update("error", "重命名失败（可能有程序占用目录）：" + renamed.error().text));
      return true;
    }
    if (const std::string failed = make_link(); !failed.empty()) {
      platform::rename_path(paths_.dest_path, paths_.src);
      emit(update("error", "创建链接失败，已回滚：" + failed));
      return true;
    }
    emit(update("done", in_user_words("迁移完成（同卷 rename + junction）")));
    return true;
  }

  void move_across() {
    totals_ = tree_stats(paths_.src, state_.stop);
    if (totals_.has_link) {
      emit(update("error", "源目录内含其他链接，无法迁移（见预检）"));
      return;
    }
    if (stopped()) return aborted();
    // A retry after a switch that had begun: the source holds only what was not removed.
    const bool partly_removed = switch_begun(paths_.src, paths_.dest_path);

    emit_counted("copy", "复制中…");
    context_.progress = [this](const std::string& current) {
      MigrateUpdate u = update("copy", "复制中…");
      u.bytes_done = context_.bytes_done;
      u.bytes_total = totals_.bytes;
      u.files_done = context_.files_done;
      u.files_total = totals_.files;
      u.current = current;
      emit(u);
    };
    switch (copy_tree(paths_.src, paths_.dest_path, state_.stop, context_)) {
      case CopyOutcome::kStopped:
        return aborted();
      case CopyOutcome::kFailed: {
        MigrateUpdate u = update("error", "复制失败：请解决下列文件后重试（已复制的会自动跳过）");
        u.bytes_done = context_.bytes_done;
        u.bytes_total = totals_.bytes;
        u.files_done = context_.files_done;
        u.files_total = totals_.files;
        u.locked = context_.errors;
        return emit(u);
      }
      case CopyOutcome::kComplete:
        break;
    }

    emit_counted("verify", "校验中…");
    const Verification verified =
        verify_tree(paths_.src, paths_.dest_path, context_, partly_removed, state_.stop);
    if (verified.stopped || stopped()) return aborted();
    if (!verified.differences.empty()) {
      const TreeStats copy = tree_stats(paths_.dest_path, state_.stop);
      MigrateUpdate u =
          update("error", "校验不一致（源 " + std::to_string(totals_.files) + " 项/" +
                              format_bytes(totals_.bytes) + "，目标 " + std::to_string(copy.files) +
                              " 项/" + format_bytes(copy.bytes) + "）——迁移期间目录可能被修改");
      u.bytes_done = context_.bytes_done;
      u.bytes_total = totals_.bytes;
      u.files_done = context_.files_done;
      u.files_total = totals_.files;
      u.locked = verified.differences;
      return emit(u);
    }
    // The copy must be on the disk before the first source file goes.
    if (auto synced = platform::sync_file_system(paths_.dest_path); !synced) {
      emit(update("error", "写入目标磁盘失败：" + synced.error()));
      return;
    }
    if (!note_switch_begun(paths_.src, paths_.dest_path)) {
      emit(update("error", "无法记录切换进度，源目录未动"));
      return;
    }

    emit_counted("switch", "切换中：删除源目录内容…");
    std::vector<std::string> failures;
    remove_verified_contents(paths_.src, verified, state_.stop, failures);
    if (stopped()) return aborted();
    if (!failures.empty()) {
      MigrateUpdate u =
          update("locked", "部分文件被占用，源目录保持原样；关闭相关程序后点「重试」");
      u.bytes_done = context_.bytes_done;
      u.bytes_total = totals_.bytes;
      u.files_done = context_.files_done;
      u.files_total = totals_.files;
      u.locked = std::move(failures);
      return emit(u);
    }
    if (auto gone = platform::remove_entry(paths_.src, true); !gone) {
      emit(update("error", "移除源空目录失败：" + gone.error()));
      return;
    }
    link_emptied_source();
  }

  void link_emptied_source() {
    if (const std::string failed = make_link(); !failed.empty()) {
      platform::make_directories(paths_.src);
      emit(update("error", "创建链接失败：" + failed + "（数据已完整保存在目标）"));
      return;
    }
    note_switch_finished();
    MigrateUpdate done = update("done", in_user_words("迁移完成：原路径已是指向新位置的 junction"));
    done.bytes_done = done.bytes_total = totals_.bytes;
    done.files_done = done.files_total = totals_.files;
    emit(done);
  }

  // The link at the source's path; the reason when there is none.
  std::string make_link() {
    auto made = platform::make_directory_link(paths_.src, paths_.dest_path);
    if (!made) return made.error();
    if (!*made) return "命令成功但未检测到 reparse point";
    return {};
  }

  HostServices& host_;
  MigrateState& state_;
  MigratePaths paths_;
  TreeStats totals_;
  CopyContext context_;
};

void clear_busy(MigrateState& state) {
  std::lock_guard lock(state.mutex);
  state.busy = false;
}

}  // namespace

void run_migration(HostServices& host, MigrateState& state, const std::string& src,
                   const std::string& dest_root) {
  Migration(host, state, migrate_paths(src, dest_root, style())).run();
}

void register_migrate_engine_commands(Dispatcher& dispatcher, HostServices& host,
                                      MigrateState& state) {
  dispatcher.handle("migrate_start", [&host, &state](const CommandArgs& args) {
    const MigratePaths paths = migrate_paths(args.string("src"), args.string("destRoot"), style());
    auto info = platform::entry_info(paths.src);
    // A switch that ended before its link was made leaves no source: the retry makes it.
    const bool link_only = !info && switch_begun(paths.src, paths.dest_path) &&
                           platform::directory_info(paths.dest_path, false);
    if (!info && !link_only) return Reply::error(info.error());
    if (info && info->kind != platform::EntryKind::kDirectory) return Reply::error("源必须是目录");
    {
      std::lock_guard lock(state.mutex);
      if (state.busy) return Reply::error("已有迁移在进行");
      state.busy = true;
    }
    state.stop = false;
    const std::string failed = start_detached_thread([&host, &state, paths] {
      Migration(host, state, paths).run();
      clear_busy(state);
    });
    if (!failed.empty()) {
      // No thread will clear it.
      clear_busy(state);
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
