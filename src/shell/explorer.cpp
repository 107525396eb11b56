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

  dispatcher.handle("save_text_file", [](const CommandArgs& args) {
    if (auto written = platform::write_whole_file(args.string("path"), args.string("contents"));
        !written) {
      return Reply::error("写入失败：" + written.error());
    }
    return Reply::ok();
  });
}

}  // namespace vastmere::shell
