// The desktop on Linux: the freedesktop.org trash through GIO, the file manager through
// the org.freedesktop.FileManager1 interface on the session bus, and the default handler
// of a folder as the fallback. Paths travel as file:// URIs or GFiles, never through a
// shell.
#include <fcntl.h>
#include <gio/gio.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/path_text.h"
#include "platform/posix/descriptor.h"
#include "platform/posix/error_text.h"
#include "platform/shell.h"

namespace vastmere::platform {
namespace {

constexpr char kFileManagerName[] = "org.freedesktop.FileManager1";
constexpr char kFileManagerObject[] = "/org/freedesktop/FileManager1";
constexpr char kFileManagerInterface[] = "org.freedesktop.FileManager1";
// Long enough for the bus to start a file manager that is not running yet; the caller
// waits this long only when a file manager hangs.
constexpr int kFileManagerTimeoutMs = 10000;

bool has_nul(const std::string& path) { return path.find('\0') != std::string::npos; }

template <class T>
Expected<T> failure(std::string text) {
  return Expected<T>::failure(std::move(text));
}

// The error's text, and the error released.
std::string take_message(GError*& error, const char* otherwise) {
  std::string text = error != nullptr && error->message != nullptr ? error->message : otherwise;
  g_clear_error(&error);
  return text;
}

// Always the local implementation, whatever VFS modules are installed: a trashed item is
// then renamed into a freedesktop.org trash or left alone, never handed to a remote back
// end with its own idea of deleting.
GFile* local_file(const std::string& path) {
  return g_vfs_get_file_for_path(g_vfs_get_local(), path.c_str());
}

// Empty when the file manager took the call, else why not.
std::string call_file_manager(const char* method, const char* uri) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) return take_message(error, "no session bus");
  const gchar* uris[] = {uri, nullptr};
  // The second argument is a startup-notification id, which we do not have.
  GVariant* reply =
      g_dbus_connection_call_sync(bus, kFileManagerName, kFileManagerObject, kFileManagerInterface,
                                  method, g_variant_new("(^ass)", uris, ""), nullptr,
                                  G_DBUS_CALL_FLAGS_NONE, kFileManagerTimeoutMs, nullptr, &error);
  g_object_unref(bus);
  if (reply == nullptr) return take_message(error, "no answer from the file manager");
  g_variant_unref(reply);
  return {};
}

// Opens `folder` with the default application for folders; what went wrong, if anything.
std::optional<FileManagerFailure> open_with_default_handler(GFile* folder) {
  using Reason = FileManagerFailure::Reason;
  GError* error = nullptr;
  GAppInfo* app = g_file_query_default_handler(folder, nullptr, &error);
  if (app == nullptr) {
    const bool missing = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_NOT_FOUND);
    return FileManagerFailure{missing ? Reason::kMissing : Reason::kNoApplication,
                              take_message(error, "no application opens folders")};
  }
  GList files = {folder, nullptr, nullptr};
  const gboolean launched = g_app_info_launch(app, &files, nullptr, &error);
  std::string name = g_app_info_get_id(app) != nullptr ? g_app_info_get_id(app) : "?";
  g_object_unref(app);
  if (!launched) {
    return FileManagerFailure{Reason::kLaunchFailed, name + ": " + take_message(error, "failed")};
  }
  return std::nullopt;
}

// File systems whose files are the kernel's interfaces rather than data: a "regular file"
// there (/proc/self/mem, a sysfs attribute) acts on the system when written.
bool on_kernel_file_system(int fd) {
  struct statfs fs {};
  if (::fstatfs(fd, &fs) != 0) return true;  // unknown: not written either
  switch (static_cast<unsigned long>(fs.f_type)) {
    case PROC_SUPER_MAGIC:
    case SYSFS_MAGIC:
    case DEBUGFS_MAGIC:
    case TRACEFS_MAGIC:
    case SECURITYFS_MAGIC:
    case SELINUX_MAGIC:
    case SMACK_MAGIC:
    case CGROUP_SUPER_MAGIC:
    case CGROUP2_SUPER_MAGIC:
    case BPF_FS_MAGIC:
    case EFIVARFS_MAGIC:
    case PSTOREFS_MAGIC:
    case BINFMTFS_MAGIC:
    case NSFS_MAGIC:
    case DEVPTS_SUPER_MAGIC:
      return true;
    default:
      return false;
  }
}

Expected<bool, FileWriteFailure> write_failure(FileWriteFailure::Reason reason,
                                               std::string detail) {
  return Expected<bool, FileWriteFailure>::failure({reason, std::move(detail)});
}

}  // namespace

bool path_exists(const std::string& path, bool follow_links) {
  struct stat st {};
  if (has_nul(path)) return false;
  return (follow_links ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) == 0;
}

Expected<bool> move_to_trash(const std::string& path) {
  if (has_nul(path)) return failure<bool>(error_text(EINVAL));
  GFile* file = local_file(path);
  GError* error = nullptr;
  const gboolean moved = g_file_trash(file, nullptr, &error);
  g_object_unref(file);
  if (!moved) return failure<bool>(take_message(error, "cannot move to the trash"));
  return true;
}

Expected<bool, FileManagerFailure> show_in_file_manager(const std::string& path, bool select) {
  using Result = Expected<bool, FileManagerFailure>;
  if (has_nul(path)) {
    return Result::failure({FileManagerFailure::Reason::kMissing, error_text(EINVAL)});
  }
  GFile* file = local_file(path);
  gchar* uri = g_file_get_uri(file);
  const std::string bus_problem = call_file_manager(select ? "ShowItems" : "ShowFolders", uri);
  g_free(uri);
  if (bus_problem.empty()) {
    g_object_unref(file);
    return true;
  }

  // Without a file manager on the bus nothing can be selected: open the folder itself.
  GFile* folder = select ? g_file_get_parent(file) : nullptr;
  if (folder == nullptr) folder = G_FILE(g_object_ref(file));
  g_object_unref(file);
  std::optional<FileManagerFailure> failure = open_with_default_handler(folder);
  g_object_unref(folder);
  if (!failure) return true;
  failure->detail = "file manager: " + bus_problem + "; default handler: " + failure->detail;
  return Result::failure(std::move(*failure));
}

Expected<bool> open_in_browser(const std::string& address) {
  if (!is_web_address(address)) return failure<bool>(error_text(EINVAL));
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(address.c_str(), nullptr, &error)) return true;
  return failure<bool>(take_message(error, "no handler for web addresses"));
}

Expected<bool> open_launch_file_in_browser(const std::string& path) {
  if (has_nul(path) || !path.starts_with('/')) return failure<bool>(error_text(EINVAL));
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return failure<bool>(error_text(errno));
  if (!S_ISREG(st.st_mode)) return failure<bool>("not a regular file");
  // The web browser, not whatever opens .html files (an editor, say).
  GAppInfo* browser = g_app_info_get_default_for_uri_scheme("http");
  if (browser == nullptr) return failure<bool>("no handler for web addresses");
  GFile* file = local_file(path);
  gchar* uri = g_file_get_uri(file);
  g_object_unref(file);
  GList uris = {uri, nullptr, nullptr};
  GError* error = nullptr;
  const gboolean launched = g_app_info_launch_uris(browser, &uris, nullptr, &error);
  g_free(uri);
  g_object_unref(browser);
  if (!launched) return failure<bool>(take_message(error, "the browser did not start"));
  return true;
}

Expected<bool, FileWriteFailure> write_whole_file(const std::string& path,
                                                  std::string_view contents) {
  using Reason = FileWriteFailure::Reason;
  if (has_nul(path)) return write_failure(Reason::kSystem, error_text(EINVAL));
  // A look first: opening a device or a pipe can act by itself.
  if (struct stat seen{}; ::lstat(path.c_str(), &seen) == 0) {
    if (S_ISLNK(seen.st_mode)) return write_failure(Reason::kLink, error_text(ELOOP));
    if (!S_ISREG(seen.st_mode)) return write_failure(Reason::kNotRegularFile, "not a regular file");
  }
  // What is opened is judged again, since the name may have changed hands since the look:
  // a link in its place is not followed, and without O_TRUNC nothing is lost before the
  // judgement. Non-blocking only for the open: a named pipe without a reader fails instead
  // of holding the caller forever.
  Descriptor fd(::open(path.c_str(),
                       O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666));
  if (fd.get() < 0) {
    const int err = errno;
    return write_failure(err == ELOOP ? Reason::kLink : Reason::kSystem, error_text(err));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return write_failure(Reason::kSystem, error_text(errno));
  if (!S_ISREG(st.st_mode) || on_kernel_file_system(fd.get())) {
    return write_failure(Reason::kNotRegularFile, "not a regular file");
  }
  if (::ftruncate(fd.get(), 0) != 0) return write_failure(Reason::kSystem, error_text(errno));
  if (const int flags = ::fcntl(fd.get(), F_GETFL); flags >= 0) {
    ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  }
  const char* data = contents.data();
  std::size_t left = contents.size();
  while (left > 0) {
    const ssize_t n = ::write(fd.get(), data, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return write_failure(Reason::kSystem, error_text(errno));
    }
    data += n;
    left -= static_cast<std::size_t>(n);
  }
  if (fd.close() != 0) return write_failure(Reason::kSystem, error_text(errno));
  return true;
}

}  // namespace vastmere::platform
