#include "migrate/migrate_undo.h"

#include <utility>

#include "core/thread_start.h"
#include "migrate/link_words.h"
#include "migrate/migration_run.h"
#include "migrate/source_switch.h"
#include "platform/file_copy.h"

namespace vastmere::migrate {
namespace {

// Where a copy back across file systems is gathered before it takes the source's place.
constexpr const char* kGatherSuffix = ".vastmere-undo";

// The texts naming the link, in the user's words.
std::string words(std::string_view text) { return in_user_words(text); }

class Undo : MigrationRun {
 public:
  using MigrationRun::MigrationRun;

  void run() {
    // An undo that ended between removing the link and putting the copy in its place
    // finishes across file systems: the gathered copy is verified again first.
    if (!platform::entry_info(paths_.src)) return copy_back();
    const std::string parent = parent_text(paths_.src, native_style());
    if (native_style().same_volume(parent, paths_.dest_path, device_of) && rename_back()) return;
    copy_back();
  }

 private:
  // True when it ended the undo; false when the rename answered that the two lie on
  // different file systems after all (the link is back then).
  bool rename_back() {
    if (auto gone = platform::remove_entry(paths_.src, false); !gone) {
      emit(make_update("error", words("删除 junction 失败（可能被占用）：") + paths_.src));
      return true;
    }
    emit(make_update("switch", words("已移除 junction，正在恢复原目录…")));
    auto renamed = platform::rename_path(paths_.dest_path, paths_.src);
    if (renamed) {
      emit(make_update("done", "撤销完成：数据已回到原位"));
      return true;
    }
    platform::make_directory_link(paths_.src, paths_.dest_path);
    if (renamed.error().cross_device) return false;
    emit(make_update("error", words("还原 rename 失败（目录被占用），已恢复 junction 可稍后重试")));
    return true;
  }

  // Copies the data back beside the source path and verifies it while the link stays, so
  // that programs keep working and a stop or a failure leaves everything where it was;
  // only then does the copy take the link's place.
  void copy_back() {
    totals_ = tree_stats(paths_.dest_path, state_.stop);
    if (totals_.has_link) return emit(make_update("error", "目标目录内含链接，撤销中止"));
    if (stopped()) return emit(make_update("aborted", "撤销已停止"));
    emit(counted("copy", "撤销迁移：把数据从目标复制回原位…"));
    const std::string gather = paths_.src + kGatherSuffix;
    if (!platform::make_directories(gather)) return emit(make_update("error", "重建原目录失败"));
    report_progress("复制中…");
    switch (copy_tree(paths_.dest_path, gather, state_.stop, context_)) {
      case CopyOutcome::kStopped:
        return emit(counted("aborted",
                            words("撤销已停止（已完成部分保留，junction 未动，可重新发起撤销）")));
      case CopyOutcome::kFailed: {
        const std::string n = std::to_string(context_.errors.size());
        return emit(
            make_update("error", "复制失败（" + n + " 项错误，已复制部分保留，可重试续传）"));
      }
      case CopyOutcome::kComplete:
        break;
    }
    const Verification verified =
        verify_tree(paths_.dest_path, gather, context_, false, state_.stop);
    if (verified.stopped || stopped()) {
      return emit(
          counted("aborted", words("撤销已停止（已完成部分保留，junction 未动，可重新发起撤销）")));
    }
    if (!verified.differences.empty()) {
      const TreeStats back = tree_stats(gather, state_.stop);
      MigrateUpdate u =
          make_update("error", "对账不一致（源 " + std::to_string(totals_.bytes) + " 字节/" +
                                   std::to_string(totals_.files) + " 文件 vs 回移 " +
                                   std::to_string(back.bytes) + " / " + std::to_string(back.files) +
                                   words("）——原位数据保留，junction 未动，请人工检查"));
      u.locked = verified.differences;
      return emit(u);
    }
    if (auto synced = platform::sync_file_system(gather); !synced) {
      return emit(make_update("error", "写入原位磁盘失败：" + synced.error()));
    }

    // The swap: the verified copy takes the link's place (gone already when an earlier
    // undo ended right after removing it).
    const bool linked = static_cast<bool>(platform::entry_info(paths_.src));
    if (auto gone = linked ? platform::remove_entry(paths_.src, false) : Expected<bool>(true);
        !gone) {
      return emit(make_update("error", words("删除 junction 失败（可能被占用）：") + paths_.src));
    }
    emit(make_update("switch", words("已移除 junction，正在恢复原目录…")));
    if (auto renamed = platform::rename_path(gather, paths_.src); !renamed) {
      platform::make_directory_link(paths_.src, paths_.dest_path);
      return emit(make_update("error",
                              words("还原 rename 失败（目录被占用），已恢复 junction 可稍后重试")));
    }

    // Only what was verified to be back is removed from the destination.
    std::vector<std::string> failures;
    remove_verified_contents(paths_.dest_path, verified, state_.stop, failures);
    if (!failures.empty()) {
      MigrateUpdate u = make_update("locked", "撤销基本完成，目标侧部分文件被占用未能删除");
      u.locked = std::move(failures);
      emit(u);
    } else if (!stopped() && !platform::remove_entry(paths_.dest_path, true)) {
      MigrateUpdate u = make_update("locked", "目标空壳目录删除失败（可稍后手动删除）");
      u.locked = {paths_.dest_path};
      emit(u);
    }
    if (stopped()) return emit(make_update("aborted", "撤销已停止"));
    emit(make_update("done", "撤销完成：数据已回到原位，目标侧已清理", totals_.bytes, totals_.bytes,
                     totals_.files, totals_.files));
  }
};

// The undo may act: the source is a link, and it leads to the destination path, an
// existing directory (a link put elsewhere by hand would bring back other data); or an
// earlier undo ended between removing that link and putting its gathered copy in place.
bool may_undo(const MigratePaths& paths) {
  if (!platform::directory_info(paths.dest_path, true)) return false;
  auto link = platform::entry_info(paths.src);
  if (!link) {
    auto gathered = platform::entry_info(paths.src + kGatherSuffix);
    return gathered && gathered->kind == platform::EntryKind::kDirectory;
  }
  return link->kind == platform::EntryKind::kLink &&
         platform::same_file(paths.src, paths.dest_path);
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
