#include "shell/explorer.h"

#include "core/session_note.h"
#include "platform/path_style.h"
#include "platform/shell.h"

namespace vastmere::shell {
namespace {

// The reason in the user's words; the system's own texts go to the session log only.
std::string file_manager_error(const platform::FileManagerFailure& failure,
                               const std::string& path) {
  using Reason = platform::FileManagerFailure::Reason;
  switch (failure.reason) {
    case Reason::kNoApplication:
      return "没有可打开文件夹的应用";
    case Reason::kMissing:
      return "路径不存在：" + path;
    case Reason::kLaunchFailed:
      break;
  }
  return "无法启动打开文件夹的应用";
}

std::string write_error(const platform::FileWriteFailure& failure) {
  using Reason = platform::FileWriteFailure::Reason;
  switch (failure.reason) {
    case Reason::kLink:
      return "写入失败：目标是链接，不会写入它指向的文件";
    case Reason::kNotRegularFile:
      return "写入失败：目标不是普通文件";
    case Reason::kSystem:
      break;
  }
  return "写入失败：" + failure.detail;
}

}  // namespace

void register_explorer_commands(Dispatcher& dispatcher, HostServices& host) {
  dispatcher.handle("open_in_explorer", [](const CommandArgs& args) {
    // Used as given, without normalising.
    const std::string path = args.string("path");
    if (!platform::path_exists(path, true)) return Reply::error("路径不存在：" + path);
    if (auto shown = platform::show_in_file_manager(path, args.boolean("select")); !shown) {
      note("warn", "在文件管理器中显示失败：" + path + "：" + shown.error().detail);
      return Reply::error(file_manager_error(shown.error(), path));
    }
    return Reply::ok();
  });

  dispatcher.handle("shell_context_menu", [&host](const CommandArgs& args) {
    const std::string path = platform::native_path_style().normalize_arg(args.string("path"));
    if (!platform::path_exists(path, true)) return Reply::error("文件或目录不存在");
    // The host answers at once; the menu itself runs later on its UI thread.
    if (!host.show_context_menu(path)) return Reply::error("主窗口未就绪");
    return Reply::ok();
  });

  // The path comes from the page, so the host must vouch for it: its own save dialog
  // returned it. Even then only a plain file is written, never through a link.
  dispatcher.handle("save_text_file", [&host](const CommandArgs& args) {
    const std::string path = args.string("path");
    switch (host.approve_save(path)) {
      case HostServices::SaveApproval::kApproved:
        break;
      case HostServices::SaveApproval::kNotChosen:
        return Reply::error("只能写入在保存对话框中选定的文件");
      case HostServices::SaveApproval::kNoSaveDialog:
        return Reply::error("浏览器模式下导出以浏览器下载保存，不直接写入文件");
    }
    auto written = platform::write_whole_file(path, args.string("contents"));
    if (written) return Reply::ok();
    if (written.error().reason != platform::FileWriteFailure::Reason::kSystem) {
      note("warn", "拒绝写入：" + path + "：" + written.error().detail);
    }
    return Reply::error(write_error(written.error()));
  });
}

}  // namespace vastmere::shell
