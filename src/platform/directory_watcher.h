// A recursive directory watcher: reports creations, removals, renames and writes to files
// anywhere below the trees it watches, on a notification thread of its own. Links are never
// followed and directories on another volume (mount points) are not entered.
//
// Notifications of one watcher arrive in the order the changes happened. A directory that
// appears in a tree is reported first, then (when it was created there, not moved in) the
// entries already inside it, because they may have been created before its watch existed.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/expected.h"

namespace vastmere::platform {

enum class WatchEventKind {
  kCreated,      // paths: the new entry
  kRemoved,      // paths: the entry that is gone
  kRenamedFrom,  // paths: the old name of an entry moved out of the watched trees
  kRenamedTo,    // paths: the new name of an entry moved in from outside
  kRenamed,      // paths: {old name, new name}, both inside the watched trees
  // paths: a file whose content changed (grown, shrunk, rewritten). Reported when its writer
  // closes it and, while it is being written, at most about once a second; the last change
  // is always reported, so measuring the path then gives its size after that change.
  kModified,
  // Notifications were lost. paths: the entries now present in every directory that may
  // have changed meanwhile; what was removed meanwhile is unknown. Watching goes on.
  kOverflow,
  kError,  // error: what went wrong (a new directory that could not be watched, say)
};

struct WatchEvent {
  WatchEventKind kind = WatchEventKind::kError;
  // Full paths: the root text as registered, a separator, the relative part.
  std::vector<std::string> paths;
  bool is_directory = false;  // hint for the (first) path; false when unknown
  std::string error;

  static WatchEvent change(WatchEventKind kind, std::string path, bool is_directory) {
    WatchEvent event;
    event.kind = kind;
    event.paths.push_back(std::move(path));
    event.is_directory = is_directory;
    return event;
  }
  static WatchEvent failure(std::string text) {
    WatchEvent event;
    event.kind = WatchEventKind::kError;
    event.error = std::move(text);
    return event;
  }
};

// Runs on the watcher's notification thread; it must not destroy the watcher.
using WatchCallback = std::function<void(WatchEvent event)>;

class DirectoryWatcher {
 public:
  virtual ~DirectoryWatcher() = default;  // stops; no callback runs once it has returned

  // Starts watching the directory `root` and everything below it. The error is the
  // system's text, or names the exhausted system limit and its value.
  virtual Expected<bool> watch_tree(const std::string& root) = 0;
};

// Fails when the system refuses another watcher (a limit, named with its value).
Expected<std::unique_ptr<DirectoryWatcher>> create_directory_watcher(WatchCallback callback);

}  // namespace vastmere::platform
