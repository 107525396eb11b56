// The directory watcher on inotify: one watch per directory, directories that appear are
// watched as they appear, renames are paired by their cookie. One notification thread per
// watcher reads the inotify descriptor and an eventfd that wakes it for a prompt stop.
//
// Writes to files are followed (IN_MODIFY, IN_CLOSE_WRITE) through a throttle, so that a file
// written continuously is reported about once a second rather than once per write.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>

#include "platform/directory_watcher.h"
#include "platform/posix/error_text.h"
#include "platform/posix/file_write_throttle.h"

namespace vastmere::platform {
namespace {

constexpr std::uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                     IN_MODIFY | IN_CLOSE_WRITE | IN_MOVE_SELF | IN_ONLYDIR |
                                     IN_DONT_FOLLOW | IN_EXCL_UNLINK;
// The two halves of a rename are queued together; a moved-from without its moved-to after
// this long left the watched trees.
constexpr std::chrono::milliseconds kRenamePairWait{20};
// How long the thread rests after a read that held nothing but writes.
constexpr int kWriteBurstPauseMs = 10;
// File systems with coarse timestamps (FAT: 2 s) may date a change before it happened.
constexpr time_t kTimestampSlackSeconds = 2;

std::string read_limit(const char* name) {
  std::ifstream in(std::string("/proc/sys/fs/inotify/") + name);
  std::string value;
  if (!(in >> value)) value = "?";
  return value;
}

std::string add_watch_error(int err) {
  if (err == ENOSPC) {
    return "the inotify watch limit is reached (fs.inotify.max_user_watches = " +
           read_limit("max_user_watches") + "); raise it with sysctl";
  }
  return error_text(err);
}

std::string join(const std::string& dir, std::string_view name) {
  std::string out = dir;
  if (out.empty() || out.back() != '/') out += '/';
  out += name;
  return out;
}

// Whether `path` is `top` or lies below it.
bool is_within(std::string_view path, std::string_view top) {
  if (path.size() < top.size() || path.substr(0, top.size()) != top) return false;
  return path.size() == top.size() || top.back() == '/' || path[top.size()] == '/';
}

timespec now_realtime() {
  timespec t{};
  ::clock_gettime(CLOCK_REALTIME, &t);
  return t;
}

bool not_before(const timespec& t, const timespec& since) {
  return t.tv_sec > since.tv_sec || (t.tv_sec == since.tv_sec && t.tv_nsec >= since.tv_nsec);
}

class InotifyWatcher final : public DirectoryWatcher {
 public:
  InotifyWatcher(int inotify_fd, int wake_fd, WatchCallback callback)
      : fd_(inotify_fd), wake_fd_(wake_fd), callback_(std::move(callback)) {}

  ~InotifyWatcher() override {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(wake_fd_, &one, sizeof one);
    if (thread_.joinable()) thread_.join();
    ::close(wake_fd_);
    ::close(fd_);
  }

  void start() {
    thread_ = std::thread([this] { run(); });
  }

  Expected<bool> watch_tree(const std::string& root) override {
    struct stat st {};
    if (::lstat(root.c_str(), &st) != 0) return Expected<bool>::failure(error_text(errno));
    if (!S_ISDIR(st.st_mode)) return Expected<bool>::failure(error_text(ENOTDIR));

    std::lock_guard lock(mutex_);
    const std::size_t tree = trees_.size();
    WatchMap added;
    std::vector<WatchEvent> unused;
    auto top = add_tree(root, st.st_dev, tree, added, Listing{}, unused, true);
    if (!top) {
      // Give back what this call took; the system's table is shared by the whole user.
      for (const auto& [wd, watch] : added) {
        if (!watches_.contains(wd)) ::inotify_rm_watch(fd_, wd);
      }
      return Expected<bool>::failure(top.error());
    }
    trees_.push_back(Tree{root, top.value(), true});
    watches_.merge(added);
    return true;
  }

 private:
  struct Watch {
    std::string path;
    dev_t dev = 0;
    std::size_t tree = 0;
  };
  // About 100 bytes and the path text per watched directory, besides the kernel's own
  // cost of a watch (near 1 KiB).
  using WatchMap = std::unordered_map<int, Watch>;

  struct Tree {
    std::string root;
    int wd = -1;
    bool active = true;
  };

  struct HeldMove {
    std::uint32_t cookie = 0;
    std::string path;
    bool is_directory = false;
    FileWriteThrottle::Clock::time_point deadline{};  // left the trees if unpaired by then
  };

  // What a tree walk reports besides adding watches.
  struct Listing {
    enum Mode { kNothing, kEntriesCreated, kChangedSince } mode = kNothing;
    const WatchMap* previous = nullptr;  // kChangedSince: a directory not in it is new
    timespec since{};                    // kChangedSince: directories changed from then on
    std::vector<std::string>* changed_entries = nullptr;
  };

  // Watches every directory of the tree at `top` that lies on device `dev`, without
  // following links. Returns the top's watch descriptor (-1 when the top could not be
  // watched and `top_required` is false). Only a full watch table (or memory) stops the
  // walk; a directory that vanished or cannot be read is simply left unwatched.
  Expected<int> add_tree(const std::string& top, dev_t dev, std::size_t tree, WatchMap& into,
                         const Listing& listing, std::vector<WatchEvent>& out, bool top_required) {
    int top_wd = -1;
    std::vector<std::string> stack{top};
    while (!stack.empty()) {
      std::string dir = std::move(stack.back());
      stack.pop_back();
      const int wd = ::inotify_add_watch(fd_, dir.c_str(), kWatchMask);
      if (wd < 0) {
        const int err = errno;
        if (err == ENOSPC || err == ENOMEM || (top_required && top_wd < 0)) {
          return Expected<int>::failure(add_watch_error(err));
        }
        continue;
      }
      if (top_wd < 0) top_wd = wd;
      // An inode watched already (the same wd) keeps the path it was first seen under.
      into.emplace(wd, Watch{dir, dev, tree});

      const int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (dir_fd < 0) continue;
      DIR* stream = ::fdopendir(dir_fd);
      if (stream == nullptr) {
        ::close(dir_fd);
        continue;
      }
      bool report_changed = false;
      if (listing.mode == Listing::kChangedSince) {
        struct stat st {};
        report_changed = !listing.previous->contains(wd) ||
                         (::fstat(dir_fd, &st) == 0 && (not_before(st.st_mtim, listing.since) ||
                                                        not_before(st.st_ctim, listing.since)));
      }
      while (const dirent* entry = ::readdir(stream)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        std::string child = join(dir, name);
        bool is_directory = false;
        if (entry->d_type == DT_DIR || entry->d_type == DT_UNKNOWN) {
          struct stat st {};
          if (::fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
              S_ISDIR(st.st_mode)) {
            is_directory = true;
            // A directory on another device is a mount point: not entered.
            if (st.st_dev == dev) stack.push_back(child);
          }
        }
        if (listing.mode == Listing::kEntriesCreated) {
          out.push_back(
              WatchEvent::change(WatchEventKind::kCreated, std::move(child), is_directory));
        } else if (report_changed) {
          listing.changed_entries->push_back(std::move(child));
        }
      }
      ::closedir(stream);
    }
    return top_wd;
  }

  // Forgets the watches of a directory that left the trees, and of everything below it.
  void drop_watches(const std::string& top) {
    for (auto it = watches_.begin(); it != watches_.end();) {
      if (is_within(it->second.path, top)) {
        ::inotify_rm_watch(fd_, it->first);
        it = watches_.erase(it);
      } else {
        ++it;
      }
    }
  }

  void rename_watches(const std::string& from, const std::string& to, std::size_t tree) {
    for (auto& [wd, watch] : watches_) {
      if (is_within(watch.path, from)) {
        watch.path = to + watch.path.substr(from.size());
        watch.tree = tree;
      }
    }
  }

  // A moved-from whose moved-to did not follow: the entry left the watched trees.
  void flush_held(std::vector<WatchEvent>& out) {
    if (!held_) return;
    HeldMove held = std::move(*held_);
    held_.reset();
    if (held.is_directory) drop_watches(held.path);
    out.push_back(
        WatchEvent::change(WatchEventKind::kRenamedFrom, std::move(held.path), held.is_directory));
  }

  // The kernel's queue overflowed and changes were lost. Watch the trees afresh (new
  // directories, renamed ones, vanished ones) and report what each directory that changed
  // since `since` holds now.
  void resync(const timespec& since, std::vector<WatchEvent>& out) {
    WatchMap rebuilt;
    WatchEvent overflow;
    overflow.kind = WatchEventKind::kOverflow;
    Listing listing{Listing::kChangedSince, &watches_, since, &overflow.paths};
    bool complete = true;
    for (std::size_t tree = 0; tree < trees_.size() && complete; ++tree) {
      Tree& t = trees_[tree];
      if (!t.active) continue;
      struct stat st {};
      if (::lstat(t.root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
      auto top = add_tree(t.root, st.st_dev, tree, rebuilt, listing, out, false);
      if (top) {
        t.wd = top.value();
      } else {
        out.push_back(WatchEvent::failure(top.error()));
        complete = false;
      }
    }
    if (complete) {
      // What the walk did not meet again was deleted or moved away meanwhile.
      for (const auto& [wd, watch] : watches_) {
        if (!rebuilt.contains(wd)) ::inotify_rm_watch(fd_, wd);
      }
    } else {
      rebuilt.merge(watches_);  // the walk stopped early: keep what it did not reach
    }
    watches_ = std::move(rebuilt);
    out.push_back(std::move(overflow));
  }

  void handle(const inotify_event& event, const timespec& since,
              FileWriteThrottle::Clock::time_point now, std::vector<WatchEvent>& out) {
    if (event.mask & IN_Q_OVERFLOW) {
      flush_held(out);
      resync(since, out);
      return;
    }
    const bool pairs_held = held_ && (event.mask & IN_MOVED_TO) && event.cookie == held_->cookie &&
                            watches_.contains(event.wd);
    // Looked up only afterwards: a directory that left drops its watches with it.
    if (!pairs_held) flush_held(out);
    auto it = watches_.find(event.wd);
    if (it == watches_.end()) return;  // a watch already dropped
    if (event.mask & IN_IGNORED) {
      watches_.erase(it);
      return;
    }
    if (event.mask & IN_MOVE_SELF) {
      // A root that moved away cannot be reported under its path any more.
      for (Tree& tree : trees_) {
        if (tree.active && tree.wd == event.wd) {
          tree.active = false;
          drop_watches(tree.root);
          out.push_back(
              WatchEvent::failure("the watched directory " + tree.root + " was moved away"));
        }
      }
      return;
    }
    if (event.len == 0) return;
    const Watch parent = it->second;  // copied: the map may change below
    std::string path = join(parent.path, event.name);
    const bool is_directory = (event.mask & IN_ISDIR) != 0;

    if (event.mask & (IN_MODIFY | IN_CLOSE_WRITE)) {
      const bool now_due = (event.mask & IN_CLOSE_WRITE) ? throttle_.closed(path, now)
                                                         : throttle_.written(path, now);
      if (now_due)
        out.push_back(WatchEvent::change(WatchEventKind::kModified, std::move(path), false));
    } else if (event.mask & IN_CREATE) {
      out.push_back(WatchEvent::change(WatchEventKind::kCreated, path, is_directory));
      if (is_directory) {
        // Its entries may have been created before the new watch existed: report them.
        auto added = add_tree(path, parent.dev, parent.tree, watches_,
                              Listing{Listing::kEntriesCreated}, out, false);
        if (!added) out.push_back(WatchEvent::failure(added.error()));
      }
    } else if (event.mask & IN_DELETE) {
      throttle_.forget(path);
      out.push_back(WatchEvent::change(WatchEventKind::kRemoved, std::move(path), is_directory));
    } else if (event.mask & IN_MOVED_FROM) {
      throttle_.forget(path);
      held_ = HeldMove{event.cookie, std::move(path), is_directory, now + kRenamePairWait};
    } else if (event.mask & IN_MOVED_TO) {
      if (pairs_held) {
        HeldMove held = std::move(*held_);
        held_.reset();
        if (is_directory) rename_watches(held.path, path, parent.tree);
        WatchEvent renamed;
        renamed.kind = WatchEventKind::kRenamed;
        renamed.paths = {std::move(held.path), std::move(path)};
        renamed.is_directory = is_directory;
        out.push_back(std::move(renamed));
      } else {
        out.push_back(WatchEvent::change(WatchEventKind::kRenamedTo, path, is_directory));
        if (is_directory) {
          auto added = add_tree(path, parent.dev, parent.tree, watches_, Listing{}, out, false);
          if (!added) out.push_back(WatchEvent::failure(added.error()));
        }
      }
    }
  }

  void deliver(std::vector<WatchEvent>& out) {
    for (WatchEvent& event : out) callback_(std::move(event));
    out.clear();
  }

  // How long the thread may sleep: until a held rename half or a held-back write report
  // falls due; -1 for as long as nothing happens.
  int poll_timeout_ms(FileWriteThrottle::Clock::time_point now) const {
    std::optional<FileWriteThrottle::Clock::time_point> wake = throttle_.next_due();
    if (held_ && (!wake || held_->deadline < *wake)) wake = held_->deadline;
    if (!wake) return -1;
    if (*wake <= now) return 0;
    // Rounded up: waking a little early would only spin.
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(*wake - now).count());
  }

  // Write reports whose second is over.
  void take_due_writes(FileWriteThrottle::Clock::time_point now, std::vector<WatchEvent>& out) {
    for (std::string& path : throttle_.take_due(now)) {
      out.push_back(WatchEvent::change(WatchEventKind::kModified, std::move(path), false));
    }
  }

  void run() {
    using Clock = FileWriteThrottle::Clock;
    alignas(inotify_event) char buffer[64 * 1024];
    std::vector<WatchEvent> out;
    timespec previous_read = now_realtime();
    for (;;) {
      pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
      const int ready = ::poll(fds, 2, poll_timeout_ms(Clock::now()));
      if (ready < 0) {
        if (errno == EINTR) continue;
        out.push_back(WatchEvent::failure(error_text(errno)));
        deliver(out);
        return;
      }
      if (fds[1].revents != 0) return;
      if (ready == 0) {
        const Clock::time_point now = Clock::now();
        {
          std::lock_guard lock(mutex_);
          if (held_ && held_->deadline <= now) flush_held(out);
        }
        take_due_writes(now, out);
        deliver(out);
        continue;
      }
      // Changes lost in an overflow happened after the previous read began.
      timespec since = previous_read;
      since.tv_sec -= kTimestampSlackSeconds;
      previous_read = now_realtime();
      const ssize_t length = ::read(fd_, buffer, sizeof buffer);
      if (length < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        out.push_back(WatchEvent::failure(error_text(errno)));
        deliver(out);
        return;
      }
      const Clock::time_point now = Clock::now();
      bool writes_only = true;
      {
        std::lock_guard lock(mutex_);
        for (ssize_t offset = 0; offset < length;) {
          const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
          writes_only = writes_only && (event->mask & (IN_MODIFY | IN_CLOSE_WRITE)) != 0;
          handle(*event, since, now, out);
          offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
      }
      take_due_writes(now, out);
      deliver(out);
      // A busy writer raises an event per write. Pausing lets the kernel merge a run of
      // them into one instead of waking this thread for each.
      if (writes_only && !held_) {
        pollfd wake = {wake_fd_, POLLIN, 0};
        if (::poll(&wake, 1, kWriteBurstPauseMs) > 0) return;
      }
    }
  }

  const int fd_;
  const int wake_fd_;
  const WatchCallback callback_;
  std::thread thread_;

  std::mutex mutex_;
  WatchMap watches_;         // guarded by mutex_
  std::vector<Tree> trees_;  // guarded by mutex_
  // Touched by the notification thread only, under mutex_ with the watches it affects.
  std::optional<HeldMove> held_;
  FileWriteThrottle throttle_;  // the notification thread's own
};

}  // namespace

Expected<std::unique_ptr<DirectoryWatcher>> create_directory_watcher(WatchCallback callback) {
  using Result = Expected<std::unique_ptr<DirectoryWatcher>>;
  const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    if (err == EMFILE) {
      return Result::failure(
          "too many inotify instances or open files (fs.inotify.max_user_instances = " +
          read_limit("max_user_instances") + ")");
    }
    return Result::failure(error_text(err));
  }
  const int wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd < 0) {
    const int err = errno;
    ::close(fd);
    return Result::failure(error_text(err));
  }
  auto watcher = std::make_unique<InotifyWatcher>(fd, wake_fd, std::move(callback));
  try {
    watcher->start();
  } catch (const std::system_error& e) {
    return Result::failure(e.what());
  }
  return std::unique_ptr<DirectoryWatcher>(std::move(watcher));
}

}  // namespace vastmere::platform
