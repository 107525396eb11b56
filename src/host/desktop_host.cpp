// The desktop host: one GTK 3 window holding a WebKitGTK view. The page is served from the
// program through the "vastmere" URI scheme; the page posts {id, cmd, args} to the script
// message handler "vastmere", and every script we run in the page (replies, events,
// channel messages) goes through one queue drained on the GTK main thread, so the order in
// which other threads post them is the order the page sees them.
#include "host/desktop_host.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "host/host_operations.h"
#include "host/page_files.h"
#include "platform/shell.h"

namespace vastmere::host {
namespace {

constexpr char kScheme[] = "vastmere";
constexpr char kEntryUri[] = "vastmere://app/index.html";
constexpr char kMainLabel[] = "main";
constexpr char kTitle[] = "Vastmere 瀚量 — 看清每一寸磁盘";
constexpr int kWidth = 1280, kHeight = 820, kMinWidth = 900, kMinHeight = 560;
// The desktop entry's id: also the icon's name and, on Wayland, the window's app id.
constexpr char kApplicationId[] = "com.vastmere.app";

// The installed icon when the icon theme has it; else the page's own, so that a build run
// from its folder shows the same mark.
void set_window_icon() {
  if (gtk_icon_theme_has_icon(gtk_icon_theme_get_default(), kApplicationId)) {
    gtk_window_set_default_icon_name(kApplicationId);
    return;
  }
  const PageFile* file = find_page_file("icon.svg");
  auto svg = file != nullptr ? decompress(*file) : std::nullopt;
  if (!svg) return;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("svg", nullptr);
  if (loader == nullptr) return;
  gdk_pixbuf_loader_set_size(loader, 256, 256);
  const bool read = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(svg->data()),
                                            svg->size(), nullptr) &&
                    gdk_pixbuf_loader_close(loader, nullptr);
  if (GdkPixbuf* icon = read ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr) {
    gtk_window_set_default_icon(icon);
  }
  g_object_unref(loader);
}

// A JSON value as a JavaScript literal. Every value we put into a script goes through here,
// so names and texts from anywhere can never become code; U+2028/U+2029 are legal in
// string literals since ES2019.
std::string js_literal(const Json& value) { return to_json_text(value); }

std::string js_string(std::string_view text) { return js_literal(Json(std::string(text))); }

bool env_is(const char* name, const char* value) {
  const char* set = std::getenv(name);
  return set != nullptr && std::strcmp(set, value) == 0;
}

// Failures inside the context menu: the command has already answered the page.
void report_menu_failure(std::string_view message) {
  std::fprintf(stderr, "[vastmere] 系统右键菜单：%.*s\n", static_cast<int>(message.size()),
               message.data());
}

std::string take_message(GError*& error) {
  std::string text = error != nullptr && error->message != nullptr ? error->message : "";
  g_clear_error(&error);
  return text;
}

// The system context menu for one path: open with the default application, open with
// each other application registered for the item's type, show in the file manager. GTK
// main thread only; the menu destroys itself once it closes.
class ContextMenu {
 public:
  static void pop_up(GtkWindow* window, const std::string& path) {
    GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
    if (surface == nullptr || !gtk_widget_get_mapped(GTK_WIDGET(window))) {
      report_menu_failure("主窗口未就绪");
      return;
    }
    GFile* file = g_file_new_for_path(path.c_str());
    GError* error = nullptr;
    GFileInfo* info = g_file_query_info(file, G_FILE_ATTRIBUTE_STANDARD_CONTENT_TYPE,
                                        G_FILE_QUERY_INFO_NONE, nullptr, &error);
    g_object_unref(file);
    if (info == nullptr) {
      report_menu_failure("解析路径失败：" + take_message(error));
      return;
    }
    const char* type = g_file_info_get_content_type(info);
    const std::string content_type = type != nullptr ? type : "application/octet-stream";
    g_object_unref(info);

    GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(surface));
    GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
    if (pointer == nullptr) {
      report_menu_failure("获取光标位置失败：no pointer device");
      return;
    }
    int x = 0, y = 0;
    gdk_window_get_device_position(surface, pointer, &x, &y, nullptr);

    GtkWidget* menu = gtk_menu_new();
    bool any_application = false;
    GAppInfo* preferred = g_app_info_get_default_for_type(content_type.c_str(), FALSE);
    if (preferred != nullptr) {
      add_item(menu, "打开", path, preferred);
      any_application = true;
    }
    GList* apps = g_app_info_get_all_for_type(content_type.c_str());
    for (GList* at = apps; at != nullptr; at = at->next) {
      auto* app = G_APP_INFO(at->data);
      if (!g_app_info_should_show(app)) continue;
      if (preferred != nullptr && g_app_info_equal(app, preferred)) continue;
      add_item(menu, std::string("用 ") + g_app_info_get_name(app) + " 打开", path, app);
      any_application = true;
    }
    g_list_free_full(apps, g_object_unref);
    if (preferred != nullptr) g_object_unref(preferred);
    if (any_application) gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
    add_item(menu, "在文件管理器中显示", path, nullptr);

    gtk_menu_attach_to_widget(GTK_MENU(menu), GTK_WIDGET(window), nullptr);
    // An item's "activate" comes after the menu's "deactivate": destroy it afterwards.
    g_signal_connect(menu, "deactivate", G_CALLBACK(&ContextMenu::on_deactivate), nullptr);
    gtk_widget_show_all(menu);

    // The page's click has been consumed by the view; this stands in for it so that the
    // menu grabs the pointer and opens where the pointer is now.
    GdkEvent* trigger = gdk_event_new(GDK_BUTTON_PRESS);
    trigger->button.window = GDK_WINDOW(g_object_ref(surface));
    trigger->button.time = GDK_CURRENT_TIME;
    trigger->button.button = GDK_BUTTON_SECONDARY;
    trigger->button.x = x;
    trigger->button.y = y;
    gdk_event_set_device(trigger, pointer);
    const GdkRectangle at{x, y, 1, 1};
    gtk_menu_popup_at_rect(GTK_MENU(menu), surface, &at, GDK_GRAVITY_NORTH_WEST,
                           GDK_GRAVITY_NORTH_WEST, trigger);
    gdk_event_free(trigger);
  }

 private:
  // `app` null: the item shows the path in the file manager.
  static void add_item(GtkWidget* menu, const std::string& label, const std::string& path,
                       GAppInfo* app) {
    GtkWidget* item = gtk_menu_item_new_with_label(label.c_str());
    g_object_set_data_full(G_OBJECT(item), "vastmere-path", g_strdup(path.c_str()), g_free);
    if (app != nullptr) {
      g_object_set_data_full(G_OBJECT(item), "vastmere-app", g_object_ref(app), g_object_unref);
    }
    g_signal_connect(item, "activate", G_CALLBACK(&ContextMenu::on_activate), nullptr);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  }

  static void on_activate(GtkMenuItem* item, gpointer) {
    const auto* path = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "vastmere-path"));
    auto* app = static_cast<GAppInfo*>(g_object_get_data(G_OBJECT(item), "vastmere-app"));
    if (app == nullptr) {
      if (auto shown = platform::show_in_file_manager(path, true); !shown) {
        report_menu_failure("执行命令失败：" + shown.error().detail);
      }
      return;
    }
    GdkAppLaunchContext* context =
        gdk_display_get_app_launch_context(gtk_widget_get_display(GTK_WIDGET(item)));
    GList* files = g_list_append(nullptr, g_file_new_for_path(path));
    GError* error = nullptr;
    if (!g_app_info_launch(app, files, G_APP_LAUNCH_CONTEXT(context), &error)) {
      report_menu_failure("执行命令失败：" + take_message(error));
    }
    g_list_free_full(files, g_object_unref);
    g_object_unref(context);
  }

  static void on_deactivate(GtkMenuShell* menu, gpointer) {
    // Held until then, in case the window takes the menu with it first.
    g_idle_add_full(
        G_PRIORITY_DEFAULT_IDLE,
        [](gpointer data) -> gboolean {
          gtk_widget_destroy(GTK_WIDGET(data));
          return G_SOURCE_REMOVE;
        },
        g_object_ref(menu), g_object_unref);
  }
};

void serve_request(WebKitURISchemeRequest* request, gpointer) {
  std::string_view path = webkit_uri_scheme_request_get_path(request);
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  if (path.empty()) path = "index.html";

  std::optional<std::string> body;
  std::string mime;
  if (path == "host.js") {
    body = host_global_script("desktop");
    mime = "text/javascript; charset=utf-8";
  } else if (const PageFile* file = find_page_file(path)) {
    body = decompress(*file);
    mime = file->mime;
  }
  if (!body) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "404 not found: %.*s",
                                static_cast<int>(path.size()), path.data());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // The stream owns a copy of the bytes; the request may outlive this call.
  const gsize size = body->size();
  GBytes* bytes = g_bytes_new(body->data(), size);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(size), mime.c_str());
  g_object_unref(stream);
}

class DesktopHost final : public Host {
 public:
  DesktopHost() = default;
  ~DesktopHost() override {
    std::lock_guard lock(mutex_);
    if (drain_source_ != 0) g_source_remove(drain_source_);
    tasks_.clear();
  }

  void emit(std::string_view event, const Json& payload) override {
    run_script("window.__vastmereBridge && window.__vastmereBridge.event(" + js_string(event) +
               ", " + js_literal(payload) + ");");
  }

  void send_channel_message(std::string_view channel_id, const Json& message) override {
    run_script("window.__vastmereBridge && window.__vastmereBridge.channel(" +
               js_string(channel_id) + ", " + js_literal(message) + ");");
  }

  bool show_main_window(bool without_focus) override {
    if (!has_window_.load()) return false;
    // The caller's reply must not wait for the GTK thread, so this only schedules the show.
    post([this, without_focus] {
      GtkWindow* window = find_window(kMainLabel);
      if (window == nullptr) return;
      if (without_focus) {
        // Mapped without activation: the program that has the focus keeps it.
        gtk_window_set_focus_on_map(window, FALSE);
        gtk_widget_show_all(GTK_WIDGET(window));
      } else {
        gtk_window_set_focus_on_map(window, TRUE);
        gtk_widget_show_all(GTK_WIDGET(window));
        gtk_window_present(window);
      }
    });
    return true;
  }

  SaveApproval approve_save(const std::string& path) override {
    std::lock_guard lock(saves_mutex_);
    const auto chosen = chosen_saves_.find(path);
    if (chosen == chosen_saves_.end()) return SaveApproval::kNotChosen;
    chosen_saves_.erase(chosen);
    return SaveApproval::kApproved;
  }

  bool show_context_menu(const std::string& path) override {
    if (!has_window_.load()) return false;
    post([this, path] {
      GtkWindow* window = find_window(kMainLabel);
      if (window == nullptr) {
        report_menu_failure("主窗口未就绪");
        return;
      }
      ContextMenu::pop_up(window, path);
    });
    return true;
  }

  void exit_application(int code) override {
    exit_code_.store(code);
    quit();
  }

  int run(HostedApplication& app) override {
    app_ = &app;
    build_window();
    app.setup();
    webkit_web_view_load_uri(view_, kEntryUri);
    gtk_main();
    app.on_exit();
    if (GtkWindow* window = find_window(kMainLabel)) gtk_widget_destroy(GTK_WIDGET(window));
    return exit_code_.load();
  }

 private:
  // Any thread: ends the event loop, keeping the exit code asked for so far.
  void quit() {
    post([this] {
      if (GtkWindow* window = find_window(kMainLabel)) gtk_widget_hide(GTK_WIDGET(window));
      if (gtk_main_level() > 0) gtk_main_quit();
    });
  }

  // Any thread: queues `task` for the GTK main thread.
  void post(std::function<void()> task) {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
    if (drain_source_ == 0) {
      drain_source_ = g_idle_add_full(G_PRIORITY_DEFAULT, &DesktopHost::drain, this, nullptr);
    }
  }

  static gboolean drain(gpointer data) {
    auto* self = static_cast<DesktopHost*>(data);
    std::deque<std::function<void()>> batch;
    {
      std::lock_guard lock(self->mutex_);
      batch.swap(self->tasks_);
      self->drain_source_ = 0;
    }
    for (auto& task : batch) task();
    return G_SOURCE_REMOVE;
  }

  // Any thread: evaluates `script` in the page on the GTK main thread. Scripts sent before
  // the page has its bridge are dropped by the page's own guard.
  void run_script(std::string script) {
    post([this, script = std::move(script)] {
      if (view_ == nullptr) return;
      webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()),
                                          nullptr, nullptr, nullptr, nullptr, nullptr);
    });
  }

  void reply(const Json& id, bool ok, const Json& value) {
    run_script("window.__vastmereBridge && window.__vastmereBridge.reply(" + js_literal(id) + ", " +
               (ok ? "true" : "false") + ", " + js_literal(value) + ");");
  }

  GtkWindow* find_window(std::string_view label) const {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second;
  }

  void build_window() {
    WebKitWebContext* context = webkit_web_context_get_default();
    // One page served from memory: no disk cache, little memory cache.
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    webkit_web_context_register_uri_scheme(context, kScheme, serve_request, nullptr, nullptr);
    // Module scripts are fetched in CORS mode and parts of the page need a secure context;
    // said explicitly rather than left to what a WebKitGTK release grants custom schemes.
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

    set_window_icon();
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), kTitle);
    gtk_window_set_default_size(GTK_WINDOW(window), kWidth, kHeight);
    GdkGeometry geometry{};
    geometry.min_width = kMinWidth;
    geometry.min_height = kMinHeight;
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &geometry, GDK_HINT_MIN_SIZE);
    g_signal_connect(window, "destroy", G_CALLBACK(&DesktopHost::on_destroy), this);

    view_ = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context));
    WebKitSettings* settings = webkit_web_view_get_settings(view_);
    if (env_is("VASTMERE_DEVTOOLS", "1")) {
      webkit_settings_set_enable_developer_extras(settings, TRUE);
      webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
    }
    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view_);
    // Connected before registering, so no message can slip past the handler.
    g_signal_connect(content, "script-message-received::vastmere",
                     G_CALLBACK(&DesktopHost::on_message), this);
    webkit_user_content_manager_register_script_message_handler(content, "vastmere");
    g_signal_connect(view_, "decide-policy", G_CALLBACK(&DesktopHost::on_decide_policy), this);
    // The page writes its title in the language it shows; the window follows it.
    g_signal_connect(view_, "notify::title", G_CALLBACK(&DesktopHost::on_title), window);

    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view_));
    windows_.emplace(kMainLabel, GTK_WINDOW(window));
    has_window_.store(true);
  }

  // An empty title (a page still loading) leaves the window's own.
  static void on_title(WebKitWebView* view, GParamSpec*, gpointer window) {
    const char* title = webkit_web_view_get_title(view);
    if (title != nullptr && *title != '\0') gtk_window_set_title(GTK_WINDOW(window), title);
  }

  static void on_destroy(GtkWidget* widget, gpointer data) {
    auto* self = static_cast<DesktopHost*>(data);
    self->has_window_.store(false);
    std::erase_if(self->windows_,
                  [widget](const auto& entry) { return GTK_WIDGET(entry.second) == widget; });
    self->view_ = nullptr;
    if (gtk_main_level() > 0) gtk_main_quit();
  }

  static void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* self = static_cast<DesktopHost*>(data);
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    gchar* text = nullptr;
    if (jsc_value_is_string(value)) {
      text = jsc_value_to_string(value);
    } else if (jsc_value_is_object(value)) {
      text = jsc_value_to_json(value, 0);
    }
    if (text == nullptr) {
      std::fprintf(stderr, "bridge: ignored a message that is neither text nor an object\n");
      return;
    }
    auto message = parse_json_text(text);
    g_free(text);
    if (!message) {
      std::fprintf(stderr, "bridge: ignored a message that is not JSON: %s\n",
                   message.error().c_str());
      return;
    }
    self->handle_message(std::move(message.value()));
  }

  void handle_message(Json message) {
    auto id = message.is_object() ? message.find("id") : message.end();
    if (!message.is_object() || id == message.end() || !(id->is_string() || id->is_number())) {
      std::fprintf(stderr, "bridge: ignored a malformed message without an id\n");
      return;
    }
    Json call_id = *id;
    if (auto plugin = message.find("plugin"); plugin != message.end()) {
      handle_plugin(call_id, *plugin, message.value("args", Json::object()));
      return;
    }
    auto cmd = message.find("cmd");
    if (cmd == message.end() || !cmd->is_string()) {
      reply(call_id, false, "malformed bridge message: \"cmd\" must be a string");
      return;
    }
    auto args = message.find("args");
    Json call_args = (args == message.end() || args->is_null()) ? Json::object() : *args;
    app_->dispatcher().invoke(cmd->get<std::string>(), std::move(call_args),
                              [this, call_id = std::move(call_id)](const Reply& r) {
                                if (r.is_ok()) {
                                  reply(call_id, true, r.value());
                                } else {
                                  reply(call_id, false, r.error_text());
                                }
                              });
  }

  // Host operations the page reaches besides the commands (its capabilities).
  void handle_plugin(const Json& id, const Json& name, const Json& args) {
    if (name == "dialog.save" && args.is_object()) {
      show_save_dialog(id, args);
    } else if (name == "dialog.folder" && args.is_object()) {
      show_folder_dialog(id, args);
    } else if (name.is_string() &&
               operations_.run(name.get<std::string>(), args,
                               [this, id](bool ok, const Json& value) { reply(id, ok, value); })) {
      // answered from the operation's own thread
    } else {
      reply(id, false, "unknown host operation: " + to_json_text(name));
    }
  }

  struct PendingDialog {
    DesktopHost* host;
    Json id;
    bool save;  // a path it returns may be written once
  };

  // GTK's native save chooser; the reply is the chosen path, or null when cancelled.
  // args: {title?, defaultName?, filters?: [{name, extensions: ["csv"]}]}
  void show_save_dialog(const Json& id, const Json& args) {
    const std::string title = string_member(args, "title", "保存");
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        title.c_str(), find_window(kMainLabel), GTK_FILE_CHOOSER_ACTION_SAVE, "保存", "取消");
    GtkFileChooser* files = GTK_FILE_CHOOSER(chooser);
    gtk_file_chooser_set_do_overwrite_confirmation(files, TRUE);
    if (auto name = args.find("defaultName"); name != args.end() && name->is_string()) {
      gtk_file_chooser_set_current_name(files, name->get<std::string>().c_str());
    }
    if (auto filters = args.find("filters"); filters != args.end() && filters->is_array()) {
      for (const Json& entry : *filters) {
        if (!entry.is_object()) continue;
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, string_member(entry, "name", "").c_str());
        for (const Json& ext : entry.value("extensions", Json::array())) {
          if (ext.is_string()) {
            gtk_file_filter_add_pattern(filter, ("*." + ext.get<std::string>()).c_str());
          }
        }
        gtk_file_chooser_add_filter(files, filter);
      }
    }
    show_chooser(id, chooser, true);
  }

  // GTK's native folder chooser, one folder; the reply is its path, or null when cancelled.
  // args: {title?}
  void show_folder_dialog(const Json& id, const Json& args) {
    const std::string title = string_member(args, "title", "选择文件夹");
    GtkFileChooserNative* chooser =
        gtk_file_chooser_native_new(title.c_str(), find_window(kMainLabel),
                                    GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "选择", "取消");
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), FALSE);
    show_chooser(id, chooser, false);
  }

  void show_chooser(const Json& id, GtkFileChooserNative* chooser, bool save) {
    auto* pending = new PendingDialog{this, id, save};
    g_signal_connect(chooser, "response", G_CALLBACK(&DesktopHost::on_chooser_response), pending);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  }

  static void on_chooser_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    std::unique_ptr<PendingDialog> pending(static_cast<PendingDialog*>(data));
    Json chosen = nullptr;
    if (response == GTK_RESPONSE_ACCEPT) {
      if (gchar* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
        chosen = path;
        if (pending->save) {
          std::lock_guard lock(pending->host->saves_mutex_);
          pending->host->chosen_saves_.insert(path);
        }
        g_free(path);
      }
    }
    pending->host->reply(pending->id, true, chosen);
    g_object_unref(dialog);
  }

  // Navigation stays on our own scheme; web links open in the system browser.
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      return FALSE;
    }
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    gchar* scheme = uri != nullptr ? g_uri_parse_scheme(uri) : nullptr;
    const std::string_view kind = scheme != nullptr ? scheme : "";
    gboolean handled = TRUE;
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        (kind == kScheme || kind == "about")) {
      handled = FALSE;  // WebKit's default: load it
    } else if (kind == "http" || kind == "https" || kind == "mailto") {
      GError* error = nullptr;
      if (!g_app_info_launch_default_for_uri(uri, nullptr, &error)) {
        std::fprintf(stderr, "cannot open %s: %s\n", uri, error->message);
        g_error_free(error);
      }
      webkit_policy_decision_ignore(decision);
    } else {
      webkit_policy_decision_ignore(decision);
    }
    g_free(scheme);
    return handled;
  }

  HostedApplication* app_ = nullptr;
  HostOperations operations_{*this, deployment()};
  std::atomic<bool> has_window_{false};
  std::atomic<int> exit_code_{0};

  // GTK main thread only.
  std::map<std::string, GtkWindow*, std::less<>> windows_;  // by label
  WebKitWebView* view_ = nullptr;

  // Guarded by mutex_.
  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
  guint drain_source_ = 0;

  // What the save dialog returned and the page has not written yet; guarded by saves_mutex_.
  std::mutex saves_mutex_;
  std::multiset<std::string> chosen_saves_;
};

}  // namespace

std::unique_ptr<Host> make_desktop_host(int& argc, char**& argv) {
  // The window's class and app id tie it to the desktop entry and its icon.
  g_set_prgname(kApplicationId);
  if (!gtk_init_check(&argc, &argv)) return nullptr;
  // After the start-up, which derives the class from the program name.
  gdk_set_program_class("Vastmere");
  return std::make_unique<DesktopHost>();
}

}  // namespace vastmere::host
