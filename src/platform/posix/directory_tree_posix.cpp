// The subtree walk keeps a stack of directories, each with the names of the subdirectories
// still to visit. A directory is read whole before the walk goes below it, so a descriptor
// is needed afterwards only to open the next subdirectory; only the deepest few stay open.
// Coming back up to a closed directory that still has subdirectories to visit, the walk
// opens ".." of the child it leaves and checks that it is the same directory; failing
// that, it opens the names again from the nearest open ancestor (or the start path).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "platform/directory_tree.h"
#include "platform/posix/directory_reader.h"
#include "platform/posix/long_path.h"

namespace vastmere::platform {
namespace {

// Descriptors one walk keeps open, from the deepest directory up; far below the usual soft
// limit of 1024 even with a walk on every worker.
constexpr std::size_t kOpenLimit = 16;
constexpr int kOpenFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

struct Subdirectory {
  std::string name;
  EntryInfo info;  // as its parent's listing gave it
};

struct Frame {
  std::string name;
  std::uint64_t inode = 0;  // 0 for the start directory, which is reopened by its path
  int fd = -1;
  std::vector<Subdirectory> subdirectories;
  std::size_t next = 0;
  bool lost = false;  // could not be opened again
};

int open_at(int at, const char* name) {
  int fd;
  do {
    fd = ::openat(at, name, kOpenFlags);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

class SubtreeWalk {
 public:
  SubtreeWalk(const std::string& path, std::uint64_t volume, SubtreeVisitor& visitor)
      : path_(path), volume_(volume), visitor_(visitor) {}
  SubtreeWalk(const SubtreeWalk&) = delete;
  SubtreeWalk& operator=(const SubtreeWalk&) = delete;
  ~SubtreeWalk() {
    for (Frame& frame : stack_) close_frame(frame);
  }

  void run() {
    if (visitor_.stopped()) return;
    const std::size_t slash = path_.rfind('/');
    visitor_.enter(slash == std::string::npos || slash + 1 == path_.size()
                       ? std::string_view(path_)
                       : std::string_view(path_).substr(slash + 1),
                   nullptr);
    if (!take_up(open_path(path_, kOpenFlags), {}, 0)) return;
    while (!stack_.empty()) {
      if (visitor_.stopped()) return;
      Frame& top = stack_.back();
      if (top.next == top.subdirectories.size()) {
        leave_top();
        continue;
      }
      Subdirectory sub = std::move(top.subdirectories[top.next++]);
      visitor_.enter(sub.name, &sub.info);
      if (top.fd < 0 && (top.lost || !reopen(stack_.size() - 1))) {
        // The directory cannot be reached again: what is left of it is unreadable.
        top.lost = true;
        visitor_.leave(true);
        continue;
      }
      const int fd = open_at(top.fd, sub.name.c_str());
      if (!take_up(fd, std::move(sub.name), sub.info.identity.index)) return;
    }
  }

 private:
  // Lists a directory just entered and, when it opened, puts it on the stack. False when
  // the walk was stopped.
  bool take_up(int fd, std::string name, std::uint64_t inode) {
    if (fd < 0) {
      visitor_.leave(true);
      return true;
    }
    Frame& frame = stack_.emplace_back();
    frame.name = std::move(name);
    frame.inode = inode;
    frame.fd = fd;
    if (stack_.size() > kOpenLimit) close_frame(stack_[stack_.size() - 1 - kOpenLimit]);
    DirectoryReader reader(fd, volume_);
    std::string_view entry;
    EntryInfo info;
    while (reader.next(entry, info)) {
      if (visitor_.stopped()) return false;
      if (visitor_.entry(entry, info) && info.kind == EntryKind::kDirectory) {
        frame.subdirectories.push_back(Subdirectory{std::string(entry), info});
      }
    }
    return true;
  }

  void leave_top() {
    Frame done = std::move(stack_.back());
    stack_.pop_back();
    if (!stack_.empty()) {
      Frame& parent = stack_.back();
      if (parent.fd < 0 && parent.next < parent.subdirectories.size() && parent.inode != 0) {
        parent.fd = open_checked(done.fd, "..", parent.inode);
      }
    }
    close_frame(done);
    visitor_.leave(false);
  }

  // Opens frame `index` again from the nearest open ancestor, one name at a time.
  bool reopen(std::size_t index) {
    std::size_t first = index;
    while (first > 0 && stack_[first - 1].fd < 0) --first;
    if (first == 0) {
      stack_[0].fd = open_path(path_, kOpenFlags);
      if (stack_[0].fd < 0) return false;
      first = 1;
    }
    for (std::size_t i = first; i <= index; ++i) {
      stack_[i].fd = open_checked(stack_[i - 1].fd, stack_[i].name.c_str(), stack_[i].inode);
      // Only the deepest few stay open; `index` is the top of the stack.
      if (i - 1 + kOpenLimit <= index) close_frame(stack_[i - 1]);
      if (stack_[i].fd < 0) return false;
    }
    return true;
  }

  // Opens `name` relative to `at` when it is still the directory of that inode.
  int open_checked(int at, const char* name, std::uint64_t inode) const {
    if (at < 0) return -1;
    const int fd = open_at(at, name);
    if (fd < 0) return -1;
    struct stat st;
    if (::fstat(fd, &st) != 0 || static_cast<std::uint64_t>(st.st_ino) != inode ||
        static_cast<std::uint64_t>(st.st_dev) != volume_) {
      ::close(fd);
      return -1;  // moved or replaced meanwhile
    }
    return fd;
  }

  static void close_frame(Frame& frame) {
    if (frame.fd >= 0) ::close(frame.fd);
    frame.fd = -1;
  }

  const std::string& path_;
  const std::uint64_t volume_;
  SubtreeVisitor& visitor_;
  std::vector<Frame> stack_;
};

}  // namespace

void walk_subtree(const std::string& path, std::uint64_t volume, SubtreeVisitor& visitor) {
  SubtreeWalk(path, volume, visitor).run();
}

}  // namespace vastmere::platform
