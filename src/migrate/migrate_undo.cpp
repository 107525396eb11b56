#include "migrate/migrate_undo.h"

#include <utility>

#include "core/number_text.h"
#include "core/thread_start.h"
#include "migrate/link_words.h"
#include "migrate/migration_run.h"
#include "migrate/source_switch.h"
#include "platform/file_copy.h"
#include "platform/volumes.h"

namespace vastmere::migrate {
namespace {

// The texts naming the link, in the user's words.
std::string words(std::string_view text) { return in_user_words(text); }

class Undo : MigrationRun {
 public:
  Undo(HostServices& host, MigrateState& state, MigratePaths paths)
      : MigrationRun(host, state, std::move(paths), "undo") {}

  void run() {
    if (!load_journal()) return;
    const ActiveMigration* under_way = active();
    const bool linked = is_link_to(paths_.src, paths_.dest_path);
    const bool source_there = static_cast<bool>(platform::entry_info(paths_.src));
    if (under_way && under_way->op == "undo") {
      // Ended after the destination's last file went, before the journal knew.
      if (source_there && !linked && !platform::entry_info(paths_.dest_path)) {
        if (finish_journal(false, 0, 0)) emit(make_update("done", kDoneText));
        return;
      }
      // Still linked: gathering; gone: between removing the link and the swap or the
      // rename; a directory: its copy was in place already.
      if (linked || !source_there) {
        if (!source_there && under_way->stage == "rename" && rename_back(false)) return;
        return gather_back();
      }
      return restore_in_place();
    }
    // A migration under way is rolled back from the destination into the source as it is;
    // one that had not begun its copy left the source whole and nothing to bring back.
    if (under_way && !linked) {
      if (!platform::entry_info(paths_.dest_path) && platform::directory_info(paths_.src, false)) {
        abandon_run();
        return emit(make_update("done", "撤销完成：数据已回到原位"));
      }
      return restore_in_place();
    }
    const std::string parent = parent_text(paths_.src, native_style());
    if (native_style().same_volume(parent, paths_.dest_path, device_of) && rename_back(true)) {
      return;
    }
    gather_back();
  }

 private:
  static constexpr const char* kDoneText = "撤销完成：数据已回到原位，目标侧已清理";

  // True when it ended the undo; false when the rename answered that the two lie on
  // different file systems after all (the link is back then).
  bool rename_back(bool has_link) {
    if (!record_stage("rename")) return true;
    if (has_link) {
      if (auto gone = platform::remove_entry(paths_.src, false); !gone) {
        abandon_run();
        emit(make_update("error", words("删除 junction 失败（可能被占用）：") + paths_.src));
        return true;
      }
      emit(make_update("switch", words("已移除 junction，正在恢复原目录…")));
    }
    auto renamed = platform::rename_path(paths_.dest_path, paths_.src);
    if (renamed) {
      if (finish_journal(false, 0, 0)) emit(make_update("done", "撤销完成：数据已回到原位"));
      return true;
    }
    platform::make_directory_link(paths_.src, paths_.dest_path);
    if (renamed.error().cross_device) return false;
    abandon_run();
    emit(make_update("error", words("还原 rename 失败（目录被占用），已恢复 junction 可稍后重试")));
    return true;
  }

  // Measures the destination; false after an event when the undo cannot go on.
  bool measure_destination() {
    totals_ = tree_stats(paths_.dest_path, state_.stop);
    if (totals_.has_link) {
      emit(make_update("error", "目标目录内含链接，撤销中止"));
      return false;
    }
    if (stopped()) {
      emit(make_update("aborted", "撤销已停止"));
      return false;
    }
    return true;
  }

  // Whether the source's volume can take what is still to be copied there.
  bool room_for(const std::string& target) {
    const TreeStats there = tree_stats(target, state_.stop);
    const std::uint64_t need = totals_.bytes > there.bytes ? totals_.bytes - there.bytes : 0;
    const auto volume = platform::folder_volume(parent_text(paths_.src, native_style()));
    if (!volume || volume->free_bytes >= need) return true;
    emit(make_update("error", "撤销空间不足：需要 " + format_bytes(need) + "，原位置仅剩 " +
                                  format_bytes(volume->free_bytes)));
    return false;
  }

  // Copies `paths_.dest_path` into `target` through the work directory and verifies the
  // result; false after an event when the undo cannot go on.
  bool copy_and_verify(const std::string& target, bool target_is_own, Verification& verified) {
    emit(counted("copy", words("撤销迁移：把数据从目标复制回原位…")));
    report_progress("复制中…");
    context_.work_dir = work();
    context_.replace_existing = target_is_own;
    switch (copy_tree(paths_.dest_path, target, state_.stop, context_)) {
      case CopyOutcome::kStopped:
        emit(counted("aborted",
                     words("撤销已停止（已完成部分保留，junction 未动，可重新发起撤销）")));
        return false;
      case CopyOutcome::kFailed: {
        MigrateUpdate u = counted("error", "复制失败（" + std::to_string(context_.errors.size()) +
                                               " 项错误，已复制部分保留，可重试续传）：" +
                                               context_.errors.front());
        u.locked = context_.errors;
        emit(u);
        return false;
      }
      case CopyOutcome::kComplete:
        break;
    }
    verified = verify_tree(paths_.dest_path, target, context_, !target_is_own, state_.stop);
    if (verified.stopped || stopped()) {
      emit(
          counted("aborted", words("撤销已停止（已完成部分保留，junction 未动，可重新发起撤销）")));
      return false;
    }
    if (!verified.differences.empty()) {
      const TreeStats back = tree_stats(target, state_.stop);
      MigrateUpdate u =
          make_update("error", "对账不一致（源 " + std::to_string(totals_.bytes) + " 字节/" +
                                   std::to_string(totals_.files) + " 文件 vs 回移 " +
                                   std::to_string(back.bytes) + " / " + std::to_string(back.files) +
                                   words("）——原位数据保留，junction 未动，请人工检查"));
      u.locked = verified.differences;
      emit(u);
      return false;
    }
    if (auto synced = platform::sync_file_system(target); !synced) {
      emit(make_update("error", "写入原位磁盘失败：" + synced.error()));
      return false;
    }
    return true;
  }

  // Copies the data back beside the link and verifies it while the link stays, so that
  // programs keep working and a stop or a failure leaves everything where it was; only
  // then does the copy take the link's place.
  void gather_back() {
    if (!measure_destination()) return;
    if (!record_stage("gather", parent_text(paths_.src, native_style()))) return;
    const std::string gather = child_path(work(), "gather", native_style());
    if (!room_for(gather)) return;
    Verification verified;
    if (!copy_and_verify(gather, true, verified)) return;

    if (!record_stage("swap")) return;
    // Gone already when an earlier undo ended right after removing it.
    if (platform::entry_info(paths_.src)) {
      if (!is_link_to(paths_.src, paths_.dest_path)) {
        return emit(make_update("error", "原路径已被其他内容占用：" + paths_.src + "，撤销中止"));
      }
      if (auto gone = platform::remove_entry(paths_.src, false); !gone) {
        return emit(make_update("error", words("删除 junction 失败（可能被占用）：") + paths_.src));
      }
    }
    emit(make_update("switch", words("已移除 junction，正在恢复原目录…")));
    if (auto renamed = platform::rename_path(gather, paths_.src); !renamed) {
      platform::make_directory_link(paths_.src, paths_.dest_path);
      return emit(make_update("error",
                              words("还原 rename 失败（目录被占用），已恢复 junction 可稍后重试")));
    }
    clean_destination(verified);
  }

  // The source is a directory again (a migration rolled back, or an undo that had put its
  // copy in place): what it lacks comes from the destination, never over a file of its own.
  void restore_in_place() {
    if (!measure_destination()) return;
    if (!record_stage("restore", parent_text(paths_.src, native_style()))) return;
    if (!platform::make_directories(paths_.src))
      return emit(make_update("error", "重建原目录失败"));
    if (!room_for(paths_.src)) return;
    Verification verified;
    if (!copy_and_verify(paths_.src, false, verified)) return;
    clean_destination(verified);
  }

  // Only what was verified to be back is removed from the destination.
  void clean_destination(const Verification& verified) {
    if (!record_stage("clean")) return;
    emit(make_update("switch", "撤销迁移：正在清理目标侧…"));
    std::vector<std::string> failures;
    remove_verified_contents(paths_.dest_path, verified, state_.stop, failures);
    if (stopped()) return emit(make_update("aborted", "撤销已停止"));
    if (!failures.empty()) {
      MigrateUpdate u = make_update("locked", "撤销基本完成，目标侧部分文件被占用未能删除");
      u.locked = std::move(failures);
      return emit(u);
    }
    if (auto gone = platform::remove_entry(paths_.dest_path, true); !gone) {
      MigrateUpdate u = make_update("locked", "目标空壳目录删除失败（可稍后手动删除）");
      u.locked = {paths_.dest_path + "（" + gone.error() + "）"};
      return emit(u);
    }
    if (!finish_journal(false, 0, 0)) return;
    emit(
        make_update("done", kDoneText, totals_.bytes, totals_.bytes, totals_.files, totals_.files));
  }
};

// The undo may act: the source is a link that leads to the destination path, an existing
// directory (a link put elsewhere by hand would bring back other data); or a migration or
// undo of this pair is under way, which the journal explains.
bool may_undo(const MigratePaths& paths) {
  const auto journal = read_journal();
  if (journal && journal->active_for(paths.src, paths.dest_path)) return true;
  return platform::directory_info(paths.dest_path, true) && is_link_to(paths.src, paths.dest_path);
}

}  // namespace

void run_undo(HostServices& host, MigrateState& state, const std::string& src,
              const std::string& dest_root) {
  Undo(host, state, migrate_paths(src, dest_root, native_style())).run();
}

void register_migrate_undo_command(Dispatcher& dispatcher, HostServices& host,
                                   MigrateState& state) {
  dispatcher.handle("migrate_undo", [&host, &state](const CommandArgs& args) {
    if (!state.try_begin()) return Reply::error("已有迁移/撤销在进行");
    state.stop = false;
    const MigratePaths paths =
        migrate_paths(args.string("src"), args.string("destRoot"), native_style());
    if (!may_undo(paths)) {
      state.end();
      return Reply::error("撤销校验失败：" + paths.src + words(" 不是 junction 或 ") +
                          paths.dest_path + " 不存在，拒绝执行（数据可能已被手动处理）");
    }
    const std::string failed = start_detached_thread([&host, &state, paths] {
      Undo(host, state, paths).run();
      state.end();
    });
    if (!failed.empty()) {
      state.end();
      return Reply::error("无法启动撤销：" + failed);
    }
    return Reply::ok();
  });
}

}  // namespace vastmere::migrate
