// The directory watcher on ReadDirectoryChangesW: one recursive watch per tree, read with
// overlapped I/O on a notification thread of its own, which issues every read (a read
// issued by another thread would end with that thread). Renames arrive as an old-name and
// a new-name record and are paired; a lost buffer (overflow) is answered with what every
// directory changed since the last read holds. A root moved or deleted ends its watch.
//
// Writes to files (FILE_ACTION_MODIFIED) go through a throttle: reported a moment after the
// first write and then at most about once a second, the last one always.
#include "platform/win32/windows_api.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/directory_watcher.h"
#include "platform/posix/file_write_throttle.h"
#include "platform/win32/file_ops.h"
#include "platform/win32/find_listing.h"
#include "platform/win32/handle.h"
#include "platform/win32/wide_text.h"

namespace vastmere::platform {
namespace {

using Clock = FileWriteThrottle::Clock;

constexpr DWORD kNotifyFilter = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME |
                                FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_LAST_WRITE;
// The most a network share takes in one read.
constexpr DWORD kBufferBytes = 64 * 1024;
// Two handles of a wait are the stop and the wake events.
constexpr std::size_t kMaxTrees = MAXIMUM_WAIT_OBJECTS - 2;
// The two halves of a rename come in one buffer as a rule; an old name whose new name has
// not come after this long left the watched trees.
constexpr std::chrono::milliseconds kRenamePairWait{20};
// File systems with coarse times (FAT: 2 s) may date a change before it happened.
constexpr std::int64_t kTimestampSlack = 2 * 10'000'000LL;

std::int64_t now_file_time() {
  FILETIME now{};
  ::GetSystemTimeAsFileTime(&now);
  return file_time_value(now);
}

// A plain directory (not a link) at the system path `path`.
bool is_plain_directory(const std::wstring& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
         (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

bool same_text_ignoring_case(const std::wstring& a, const std::wstring& b) {
  return ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

struct Tree {
  std::string root;        // as registered: the start of every reported path
  std::wstring system;     // the root as the system takes it
  std::wstring opened_as;  // where the root was when its watch began
  Handle directory;
  Handle event;
  OVERLAPPED overlapped{};
  std::unique_ptr<DWORD[]> buffer{new DWORD[kBufferBytes / sizeof(DWORD)]};
  bool reading = false;  // a read is outstanding
  bool active = true;
  std::int64_t read_since = 0;  // when the outstanding read's changes began (file time)
};

struct Registration {
  std::unique_ptr<Tree> tree;
  bool done = false;
  std::string error;  // why the first read could not be issued
};

class WindowsWatcher final : public DirectoryWatcher {
 public:
  WindowsWatcher(Handle stop, Handle wake, WatchCallback callback)
      : stop_(std::move(stop)), wake_(std::move(wake)), callback_(std::move(callback)) {}

  ~WindowsWatcher() override {
    ::SetEvent(stop_.get());
    if (thread_.joinable()) thread_.join();
  }

  void start() {
    thread_ = std::thread([this] { run(); });
  }

  Expected<bool> watch_tree(const std::string& root) override {
    const auto system = system_path(root);
    if (!system) return Expected<bool>::failure(invalid_path_text());
    auto tree = std::make_unique<Tree>();
    tree->root = root;
    tree->system = *system;
    tree->directory = Handle(::CreateFileW(
        system->c_str(), FILE_LIST_DIRECTORY,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
        FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!tree->directory.valid()) return Expected<bool>::failure(last_error_text());
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(tree->directory.get(), &info)) {
      return Expected<bool>::failure(last_error_text());
    }
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      return Expected<bool>::failure(error_text(ERROR_DIRECTORY));
    }
    tree->opened_as = final_path_of(tree->directory.get());
    tree->event = Handle(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!tree->event.valid()) return Expected<bool>::failure(last_error_text());

    // The notification thread issues the first read and tells how it went.
    auto registration = std::make_shared<Registration>();
    registration->tree = std::move(tree);
    std::unique_lock lock(mutex_);
    if (stopped_) return Expected<bool>::failure("the watcher has stopped");
    incoming_.push_back(registration);
    ::SetEvent(wake_.get());
    registered_.wait(lock, [&] { return registration->done; });
    if (!registration->error.empty()) return Expected<bool>::failure(registration->error);
    return true;
  }

 private:
  // Issues the next read of a tree; false with the reason when it cannot be.
  bool arm(Tree& tree, std::string& error) {
    tree.overlapped = OVERLAPPED{};
    tree.overlapped.hEvent = tree.event.get();
    tree.read_since = now_file_time();
    if (!::ReadDirectoryChangesW(tree.directory.get(), tree.buffer.get(), kBufferBytes, TRUE,
                                 kNotifyFilter, nullptr, &tree.overlapped, nullptr)) {
      error = last_error_text();
      return false;
    }
    tree.reading = true;
    return true;
  }

  // Ends a tree's watch: its read cancelled and waited for, since the buffer belongs to it.
  static void close_tree(Tree& tree) {
    if (tree.reading) {
      ::CancelIoEx(tree.directory.get(), &tree.overlapped);
      DWORD bytes = 0;
      ::GetOverlappedResult(tree.directory.get(), &tree.overlapped, &bytes, TRUE);
      tree.reading = false;
    }
    tree.active = false;
    tree.directory.reset();
  }

  void take_registrations() {
    std::lock_guard lock(mutex_);
    for (const auto& registration : incoming_) {
      if (trees_.size() >= kMaxTrees) {
        registration->error = "one watcher follows at most " + std::to_string(kMaxTrees) + " trees";
      } else if (arm(*registration->tree, registration->error)) {
        trees_.push_back(std::move(registration->tree));
      }
      registration->done = true;
    }
    incoming_.clear();
    registered_.notify_all();
  }

  void flush_held(std::vector<WatchEvent>& out) {
    if (!held_) return;
    out.push_back(WatchEvent::change(WatchEventKind::kRenamedFrom, std::move(held_->path), false));
    held_.reset();
  }

  // Changes were lost: what every directory that changed since `since` (a file time) holds
  // now, found by a walk of the tree that follows no link.
  void resync(const Tree& tree, std::int64_t since, std::vector<WatchEvent>& out) {
    WatchEvent overflow;
    overflow.kind = WatchEventKind::kOverflow;
    const FILETIME since_time{static_cast<DWORD>(since), static_cast<DWORD>(since >> 32)};
    const std::uint64_t since_ms = unix_ms(since_time);
    struct Pending {
      std::wstring system;
      std::string path;
      bool changed;
    };
    WIN32_FILE_ATTRIBUTE_DATA root{};
    const bool root_changed =
        !::GetFileAttributesExW(tree.system.c_str(), GetFileExInfoStandard, &root) ||
        file_time_value(root.ftLastWriteTime) >= since;
    std::vector<Pending> stack{{tree.system, tree.root, root_changed}};
    while (!stack.empty()) {
      Pending dir = std::move(stack.back());
      stack.pop_back();
      auto listing = FindListing::open(dir.system, 0, 0);
      if (!listing) continue;
      std::string_view name;
      EntryInfo info;
      while (listing.value()->next(name, info)) {
        std::string child = join_path(dir.path, name);
        if (info.kind == EntryKind::kDirectory) {
          const bool changed = info.mtime_ms >= since_ms;
          stack.push_back({join_path(dir.system, listing.value()->system_name()), child, changed});
        }
        if (dir.changed) overflow.paths.push_back(std::move(child));
      }
    }
    out.push_back(std::move(overflow));
  }

  void handle_record(const Tree& tree, const FILE_NOTIFY_INFORMATION& record, Clock::time_point now,
                     std::vector<WatchEvent>& out) {
    const std::wstring_view name(record.FileName, record.FileNameLength / sizeof(wchar_t));
    const std::wstring system = join_path(tree.system, name);
    std::string path = join_path(tree.root, to_utf8(name));
    switch (record.Action) {
      case FILE_ACTION_ADDED:
        flush_held(out);
        out.push_back(WatchEvent::change(WatchEventKind::kCreated, std::move(path),
                                         is_plain_directory(system)));
        break;
      case FILE_ACTION_REMOVED:
        flush_held(out);
        throttle_.forget(path);
        out.push_back(WatchEvent::change(WatchEventKind::kRemoved, std::move(path), false));
        break;
      case FILE_ACTION_MODIFIED: {
        // A directory is "modified" whenever its entries change; those are reported apart.
        const DWORD attributes = ::GetFileAttributesW(system.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES ||
            (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
          break;
        }
        if (throttle_.written(path, now)) {
          out.push_back(WatchEvent::change(WatchEventKind::kModified, std::move(path), false));
        }
        break;
      }
      case FILE_ACTION_RENAMED_OLD_NAME:
        flush_held(out);
        throttle_.forget(path);
        held_ = HeldRename{std::move(path), now + kRenamePairWait};
        break;
      case FILE_ACTION_RENAMED_NEW_NAME: {
        const bool is_directory = is_plain_directory(system);
        if (held_) {
          WatchEvent renamed;
          renamed.kind = WatchEventKind::kRenamed;
          renamed.paths = {std::move(held_->path), std::move(path)};
          renamed.is_directory = is_directory;
          held_.reset();
          out.push_back(std::move(renamed));
        } else {
          out.push_back(
              WatchEvent::change(WatchEventKind::kRenamedTo, std::move(path), is_directory));
        }
        break;
      }
      default:
        break;
    }
  }

  // Whether the root's path still leads to the directory the watch holds: the path the
  // system resolves the handle to, and (where that name is not kept up to date, as on Wine)
  // the identity of what the path names now. True when it cannot be told.
  static bool root_in_place(const Tree& tree) {
    const std::wstring now_at = final_path_of(tree.directory.get());
    if (!now_at.empty() && !tree.opened_as.empty() &&
        !same_text_ignoring_case(now_at, tree.opened_as)) {
      return false;
    }
    BY_HANDLE_FILE_INFORMATION held{};
    if (!::GetFileInformationByHandle(tree.directory.get(), &held)) return true;
    Handle named(::CreateFileW(tree.system.c_str(), FILE_READ_ATTRIBUTES,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!named.valid()) {
      const DWORD err = ::GetLastError();
      return err != ERROR_FILE_NOT_FOUND && err != ERROR_PATH_NOT_FOUND;
    }
    BY_HANDLE_FILE_INFORMATION there{};
    if (!::GetFileInformationByHandle(named.get(), &there)) return true;
    return there.dwVolumeSerialNumber == held.dwVolumeSerialNumber &&
           there.nFileIndexHigh == held.nFileIndexHigh && there.nFileIndexLow == held.nFileIndexLow;
  }

  // A read of `tree` completed: its records, or what an overflow or a lost root means.
  void take_read(Tree& tree, Clock::time_point now, std::vector<WatchEvent>& out) {
    DWORD bytes = 0;
    const bool ok = ::GetOverlappedResult(tree.directory.get(), &tree.overlapped, &bytes, FALSE);
    const DWORD err = ok ? ERROR_SUCCESS : ::GetLastError();
    tree.reading = false;
    const std::int64_t since = tree.read_since - kTimestampSlack;
    // A root moved elsewhere would report its changes under a path that is not theirs: this
    // read's records included, since they may have come after the move.
    if ((ok || err == ERROR_NOTIFY_ENUM_DIR) && !root_in_place(tree)) {
      close_tree(tree);
      out.push_back(WatchEvent::failure("the watched directory " + tree.root + " was moved away"));
      return;
    }
    if (ok && bytes > 0) {
      const auto* data = reinterpret_cast<const unsigned char*>(tree.buffer.get());
      for (DWORD offset = 0;;) {
        const auto* record = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(data + offset);
        handle_record(tree, *record, now, out);
        if (record->NextEntryOffset == 0) break;
        offset += record->NextEntryOffset;
      }
    } else if (!ok && err != ERROR_NOTIFY_ENUM_DIR) {
      close_tree(tree);
      out.push_back(WatchEvent::failure("the watched directory " + tree.root +
                                        " cannot be read any more: " + error_text(err)));
      return;
    }
    std::string error;
    if (!arm(tree, error)) {
      close_tree(tree);
      out.push_back(WatchEvent::failure("the watched directory " + tree.root + ": " + error));
      return;
    }
    // Nothing in the buffer (it overflowed) or the system said so: changes were lost.
    if (!(ok && bytes > 0)) resync(tree, since, out);
  }

  DWORD wait_timeout(Clock::time_point now) const {
    std::optional<Clock::time_point> wake = throttle_.next_due();
    if (held_ && (!wake || held_->deadline < *wake)) wake = held_->deadline;
    if (!wake) return INFINITE;
    if (*wake <= now) return 0;
    // Rounded up: waking a little early would only spin.
    return static_cast<DWORD>(std::chrono::ceil<std::chrono::milliseconds>(*wake - now).count());
  }

  void deliver(std::vector<WatchEvent>& out) {
    for (WatchEvent& event : out) callback_(std::move(event));
    out.clear();
  }

  void run() {
    std::vector<WatchEvent> out;
    std::vector<HANDLE> handles;
    for (;;) {
      handles.assign({stop_.get(), wake_.get()});
      for (const auto& tree : trees_) {
        if (tree->active) handles.push_back(tree->event.get());
      }
      const DWORD signalled = ::WaitForMultipleObjects(
          static_cast<DWORD>(handles.size()), handles.data(), FALSE, wait_timeout(Clock::now()));
      if (signalled == WAIT_OBJECT_0 || signalled == WAIT_FAILED) break;
      if (signalled == WAIT_OBJECT_0 + 1) {
        ::ResetEvent(wake_.get());
        take_registrations();
      }
      const Clock::time_point now = Clock::now();
      // Every read that completed, not only the one the wait named first.
      for (const auto& tree : trees_) {
        if (tree->active && tree->reading && HasOverlappedIoCompleted(&tree->overlapped)) {
          take_read(*tree, now, out);
        }
      }
      if (held_ && held_->deadline <= now) flush_held(out);
      for (std::string& path : throttle_.take_due(now)) {
        out.push_back(WatchEvent::change(WatchEventKind::kModified, std::move(path), false));
      }
      std::erase_if(trees_, [](const auto& tree) { return !tree->active; });
      deliver(out);
    }
    for (const auto& tree : trees_) close_tree(*tree);
    // A registration that came too late is told so rather than left waiting.
    std::lock_guard lock(mutex_);
    stopped_ = true;
    for (const auto& registration : incoming_) {
      registration->error = "the watcher has stopped";
      registration->done = true;
    }
    incoming_.clear();
    registered_.notify_all();
  }

  struct HeldRename {
    std::string path;
    Clock::time_point deadline;
  };

  const Handle stop_;
  const Handle wake_;
  const WatchCallback callback_;
  std::thread thread_;

  std::mutex mutex_;
  std::condition_variable registered_;
  std::vector<std::shared_ptr<Registration>> incoming_;  // guarded by mutex_
  bool stopped_ = false;                                 // guarded by mutex_
  // The notification thread's own:
  std::vector<std::unique_ptr<Tree>> trees_;
  std::optional<HeldRename> held_;
  FileWriteThrottle throttle_;
};

}  // namespace

Expected<std::unique_ptr<DirectoryWatcher>> create_directory_watcher(WatchCallback callback) {
  using Result = Expected<std::unique_ptr<DirectoryWatcher>>;
  Handle stop(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  Handle wake(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!stop.valid() || !wake.valid()) return Result::failure(last_error_text());
  auto watcher =
      std::make_unique<WindowsWatcher>(std::move(stop), std::move(wake), std::move(callback));
  try {
    watcher->start();
  } catch (const std::system_error& e) {
    return Result::failure(e.what());
  }
  return std::unique_ptr<DirectoryWatcher>(std::move(watcher));
}

}  // namespace vastmere::platform
