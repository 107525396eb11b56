// Process facilities on Linux.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <thread>

#include "platform/path_text.h"
#include "platform/posix/error_text.h"
#include "platform/system.h"

extern char** environ;

namespace vastmere::platform {
namespace {

// The kernel's I/O priority values; glibc has neither a wrapper nor a header for them.
constexpr int kIoprioWhoProcess = 1;
constexpr int kIoprioClassIdle = 3;
constexpr int kIoprioClassShift = 13;

std::string ascii_lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

bool is_absolute(const char* path) { return path != nullptr && path[0] == '/'; }

}  // namespace

std::string os_description() {
  utsname names{};
  if (::uname(&names) != 0) return "linux";
  return ascii_lower(names.sysname) + " " + names.machine;
}

Expected<std::string> roaming_app_data_dir() {
  if (const char* data = std::getenv("XDG_DATA_HOME"); is_absolute(data)) return std::string(data);
  if (const char* home = std::getenv("HOME"); is_absolute(home)) {
    std::string dir(home);
    if (dir.back() != '/') dir += '/';
    return dir + ".local/share";
  }
  return Expected<std::string>::failure(
      "neither XDG_DATA_HOME nor HOME names an absolute directory");
}

Expected<std::string> home_directory() {
  if (const char* home = std::getenv("HOME"); is_absolute(home)) return std::string(home);
  return Expected<std::string>::failure("HOME names no absolute directory");
}

Expected<bool> create_directories(const std::string& path, DirectoryAccess access) {
  if (path.empty()) return Expected<bool>::failure(error_text(ENOENT));
  const mode_t mode = access == DirectoryAccess::kOwnerOnly ? 0700 : 0777;
  if (::mkdir(path.c_str(), mode) == 0) return true;
  int err = errno;
  if (err == EEXIST) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return false;
    return Expected<bool>::failure(error_text(EEXIST));
  }
  if (err != ENOENT) return Expected<bool>::failure(error_text(err));
  // A parent is missing: make it first, then try again.
  std::string parent = path;
  while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
  const std::size_t slash = parent.rfind('/');
  if (slash == std::string::npos || slash == 0) return Expected<bool>::failure(error_text(err));
  parent.resize(slash);
  if (auto made = create_directories(parent); !made) return made;
  if (::mkdir(path.c_str(), mode) == 0) return true;
  err = errno;
  if (err == EEXIST) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return false;
  }
  return Expected<bool>::failure(error_text(err));
}

Expected<std::string> current_executable_path() {
  std::string buffer(256, '\0');
  while (true) {
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return Expected<std::string>::failure(error_text(errno));
    if (static_cast<std::size_t>(n) < buffer.size()) {
      buffer.resize(static_cast<std::size_t>(n));
      // Once an update has renamed a new program over ours, the kernel marks the old one;
      // the path itself then names the new program, which is the one to start.
      constexpr std::string_view kReplaced = " (deleted)";
      if (buffer.ends_with(kReplaced)) buffer.resize(buffer.size() - kReplaced.size());
      return buffer;
    }
    buffer.resize(buffer.size() * 2);
  }
}

bool spawn_detached(const std::string& executable, const std::vector<std::string>& args,
                    const std::vector<std::string>& extra_environment) {
  if (executable.empty()) return false;
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(executable.c_str()));
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  // Built for the child alone: setenv here would race with other threads' getenv.
  std::vector<char*> envp;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const std::string_view name = text.substr(0, text.find('='));
    const bool replaced =
        std::any_of(extra_environment.begin(), extra_environment.end(), [&](const auto& extra) {
          return extra.size() > name.size() && extra.starts_with(name) && extra[name.size()] == '=';
        });
    if (!replaced) envp.push_back(*entry);
  }
  for (const auto& entry : extra_environment) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);

  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
  ::posix_spawnattr_init(&attr);
  ::posix_spawn_file_actions_init(&actions);
  // A session of its own: the child keeps running when we exit or our terminal goes away.
  // Signal dispositions and mask start clean rather than inheriting ours (SIGPIPE ignored).
  sigset_t all;
  sigset_t none;
  sigfillset(&all);
  sigemptyset(&none);
  ::posix_spawnattr_setflags(&attr,
                             POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  ::posix_spawnattr_setsigdefault(&attr, &all);
  ::posix_spawnattr_setsigmask(&attr, &none);
  ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // Sockets and files we opened without O_CLOEXEC (a listening port!) stay ours.
  ::posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);

  pid_t pid = 0;
  const int rc =
      ::posix_spawnp(&pid, executable.c_str(), &actions, &attr, argv.data(), envp.data());
  ::posix_spawn_file_actions_destroy(&actions);
  ::posix_spawnattr_destroy(&attr);
  if (rc != 0) return false;
  // Reap it whenever it ends, so it never lingers as a zombie while we run.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return true;
}

std::optional<std::string> take_environment_variable(const std::string& name) {
  char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  std::string text(value);
  std::memset(value, 'x', std::strlen(value));
  ::unsetenv(name.c_str());
  return text;
}

void enter_background_mode() {
  const pid_t tid = ::gettid();
  // On Linux both calls act on the one thread named by its id.
  ::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), 19);
  ::syscall(SYS_ioprio_set, kIoprioWhoProcess, tid, kIoprioClassIdle << kIoprioClassShift);
}

std::string random_hex(std::size_t bytes) {
  std::string raw(bytes, '\0');
  std::size_t filled = 0;
  int urandom = -1;
  while (filled < bytes) {
    ssize_t n = ::getrandom(raw.data() + filled, bytes - filled, 0);
    if (n < 0 && errno == ENOSYS) {
      // Kernels before 3.17 have no getrandom.
      if (urandom < 0) urandom = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
      n = urandom < 0 ? -1 : ::read(urandom, raw.data() + filled, bytes - filled);
      if (n == 0) {
        errno = EIO;
        n = -1;
      }
    }
    if (n < 0) {
      if (errno == EINTR) continue;
      // A token without randomness would be worse than no token at all.
      std::abort();
    }
    filled += static_cast<std::size_t>(n);
  }
  if (urandom >= 0) ::close(urandom);
  return hex_text(raw);
}

}  // namespace vastmere::platform
