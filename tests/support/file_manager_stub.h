// A file manager on the session bus for tests: it owns org.freedesktop.FileManager1 on a
// connection of its own, answers the interface's three methods (GDBus checks each call
// against their signatures) and records every call. Its own thread runs the connection.
// Test code: it may use the system directly.
#pragma once

#include <gio/gio.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vastmere::testing {

inline constexpr char kFileManagerName[] = "org.freedesktop.FileManager1";

// True when this process has a session bus to talk to.
inline bool session_bus_configured() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  return address != nullptr && *address != '\0';
}

// True when something on the session bus owns the file-manager name or could be started
// for it; false without a session bus.
inline bool file_manager_on_bus() {
  if (!session_bus_configured()) return false;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return false;
  const auto ask = [bus](const char* method, GVariant* args, const char* type) {
    return g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                       "org.freedesktop.DBus", method, args, G_VARIANT_TYPE(type),
                                       G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  };
  bool found = false;
  if (GVariant* owned = ask("NameHasOwner", g_variant_new("(s)", kFileManagerName), "(b)")) {
    gboolean has_owner = FALSE;
    g_variant_get(owned, "(b)", &has_owner);
    found = has_owner;
    g_variant_unref(owned);
  }
  if (GVariant* names = ask("ListActivatableNames", nullptr, "(as)")) {
    GVariantIter* iter = nullptr;
    const gchar* name = nullptr;
    g_variant_get(names, "(as)", &iter);
    while (g_variant_iter_loop(iter, "&s", &name)) {
      if (std::string(name) == kFileManagerName) found = true;
    }
    g_variant_iter_free(iter);
    g_variant_unref(names);
  }
  g_object_unref(bus);
  return found;
}

// Waits until nobody owns the file-manager name (a stub that just closed its connection
// may still be listed for a moment); false after the deadline.
inline bool wait_until_file_manager_gone() {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (file_manager_on_bus()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

class FileManagerStub {
 public:
  struct Call {
    std::string method;
    std::vector<std::string> uris;
    std::string startup_id;
  };

  // With a delay the stub answers each call only that long after it came, as a file
  // manager that is slow to start does.
  explicit FileManagerStub(std::chrono::milliseconds reply_delay = {})
      : reply_delay_(reply_delay), thread_([this] { run(); }) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return started_; });
  }
  FileManagerStub(const FileManagerStub&) = delete;
  FileManagerStub& operator=(const FileManagerStub&) = delete;
  ~FileManagerStub() {
    if (context_ != nullptr) {
      // Queued on the stub's own context, so it cannot run before the loop does.
      g_main_context_invoke(
          context_,
          [](gpointer loop) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
          },
          loop_);
    }
    thread_.join();
  }

  // Empty when the stub owns the name and serves the calls; otherwise why not.
  std::string problem() const {
    std::lock_guard lock(mutex_);
    return problem_;
  }
  std::vector<Call> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  static constexpr char kIntrospection[] =
      "<node><interface name='org.freedesktop.FileManager1'>"
      "<method name='ShowFolders'><arg type='as' name='URIs' direction='in'/>"
      "<arg type='s' name='StartupId' direction='in'/></method>"
      "<method name='ShowItems'><arg type='as' name='URIs' direction='in'/>"
      "<arg type='s' name='StartupId' direction='in'/></method>"
      "<method name='ShowItemProperties'><arg type='as' name='URIs' direction='in'/>"
      "<arg type='s' name='StartupId' direction='in'/></method>"
      "</interface></node>";

  void run() {
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    GMainLoop* loop = g_main_loop_new(context, FALSE);
    GDBusConnection* bus = nullptr;
    GDBusNodeInfo* node = nullptr;
    guint registration = 0;
    const std::string problem = serve(bus, node, registration);
    {
      std::lock_guard lock(mutex_);
      problem_ = problem;
      if (problem.empty()) {
        context_ = context;
        loop_ = loop;
      }
      started_ = true;
    }
    changed_.notify_all();
    if (problem.empty()) g_main_loop_run(loop);

    if (registration != 0) g_dbus_connection_unregister_object(bus, registration);
    if (bus != nullptr) {
      g_dbus_connection_close_sync(bus, nullptr, nullptr);
      g_object_unref(bus);
    }
    if (node != nullptr) g_dbus_node_info_unref(node);
    g_main_loop_unref(loop);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }

  // Connects, exports the object and takes the name; the problem's text when it cannot.
  std::string serve(GDBusConnection*& bus, GDBusNodeInfo*& node, guint& registration) {
    GError* error = nullptr;
    const auto fail = [&error](const std::string& what) {
      std::string text = what + (error != nullptr ? std::string(": ") + error->message : "");
      g_clear_error(&error);
      return text;
    };
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (address == nullptr) return fail("no session bus");
    bus = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_free(address);
    if (bus == nullptr) return fail("cannot connect to the session bus");
    node = g_dbus_node_info_new_for_xml(kIntrospection, &error);
    if (node == nullptr) return fail("bad introspection data");
    static const GDBusInterfaceVTable vtable = {&FileManagerStub::on_call, nullptr, nullptr, {}};
    registration = g_dbus_connection_register_object(
        bus, "/org/freedesktop/FileManager1", node->interfaces[0], &vtable, this, nullptr, &error);
    if (registration == 0) return fail("cannot export the object");
    constexpr guint32 kDoNotQueue = 4;
    constexpr guint32 kPrimaryOwner = 1;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", kFileManagerName, kDoNotQueue), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    if (reply == nullptr) return fail("cannot request the name");
    guint32 result = 0;
    g_variant_get(reply, "(u)", &result);
    g_variant_unref(reply);
    if (result != kPrimaryOwner) return "another program owns " + std::string(kFileManagerName);
    return {};
  }

  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                      const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                      gpointer data) {
    auto* self = static_cast<FileManagerStub*>(data);
    Call call;
    call.method = method;
    GVariantIter* iter = nullptr;
    const gchar* startup_id = nullptr;
    g_variant_get(parameters, "(as&s)", &iter, &startup_id);
    const gchar* uri = nullptr;
    while (g_variant_iter_loop(iter, "&s", &uri)) call.uris.emplace_back(uri);
    g_variant_iter_free(iter);
    call.startup_id = startup_id;
    {
      std::lock_guard lock(self->mutex_);
      self->calls_.push_back(std::move(call));
    }
    // Recorded before the reply, so the caller's return means the call is listed.
    if (self->reply_delay_.count() == 0) {
      g_dbus_method_invocation_return_value(invocation, nullptr);
      return;
    }
    GSource* later = g_timeout_source_new(static_cast<guint>(self->reply_delay_.count()));
    g_source_set_callback(
        later,
        [](gpointer pending) -> gboolean {
          g_dbus_method_invocation_return_value(static_cast<GDBusMethodInvocation*>(pending),
                                                nullptr);
          return G_SOURCE_REMOVE;
        },
        invocation, nullptr);
    g_source_attach(later, g_main_context_get_thread_default());
    g_source_unref(later);
  }

  const std::chrono::milliseconds reply_delay_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool started_ = false;             // guarded by mutex_
  std::string problem_;              // guarded by mutex_
  std::vector<Call> calls_;          // guarded by mutex_
  GMainContext* context_ = nullptr;  // set once before started_, then constant
  GMainLoop* loop_ = nullptr;        // likewise
  std::thread thread_;               // last: starts once the members above exist
};

}  // namespace vastmere::testing
