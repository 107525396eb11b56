// The subtree walk keeps a stack of directories, each with the subdirectories still to
// visit. A directory is listed whole and its search handle closed before the walk goes
// below it, so no handle stays open across levels and a tree of any depth costs memory
// only. Directories are reached by their full path through the \\?\ prefix, whose limit
// (32767 characters) is the only one on depth: a directory beyond it is unreadable.
#include <string>
#include <utility>
#include <vector>

#include "platform/directory_tree.h"
#include "platform/win32/find_listing.h"
#include "platform/win32/wide_text.h"
#include "platform/win32/windows_api.h"

namespace vastmere::platform {
namespace {

struct Subdirectory {
  std::string name;
  std::wstring system_name;
  EntryInfo info;  // as its parent's listing gave it
};

struct Frame {
  std::wstring path;  // the system path
  std::vector<Subdirectory> subdirectories;
  std::size_t next = 0;
};

class SubtreeWalk {
 public:
  SubtreeWalk(const std::string& path, std::uint64_t volume, SubtreeVisitor& visitor)
      : path_(path), volume_(volume), cluster_(cluster_size(path)), visitor_(visitor) {}

  void run() {
    if (visitor_.stopped()) return;
    const std::string_view name = last_component(path_);
    visitor_.enter(name.empty() ? std::string_view(path_) : name, nullptr);
    const auto start = system_path(path_);
    // The start is not followed when it is a link either.
    const DWORD attributes = start ? ::GetFileAttributesW(start->c_str()) : INVALID_FILE_ATTRIBUTES;
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
        (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      visitor_.leave(true);
      return;
    }
    if (!take_up(*start)) return;
    while (!stack_.empty()) {
      if (visitor_.stopped()) return;
      Frame& top = stack_.back();
      if (top.next == top.subdirectories.size()) {
        stack_.pop_back();
        visitor_.leave(false);
        continue;
      }
      Subdirectory sub = std::move(top.subdirectories[top.next++]);
      visitor_.enter(sub.name, &sub.info);
      if (!take_up(join_path(top.path, sub.system_name))) return;
    }
  }

 private:
  // Lists a directory just entered and, when it could be listed, puts it on the stack.
  // False when the walk was stopped.
  bool take_up(std::wstring path) {
    auto listing = FindListing::open(path, volume_, cluster_);
    if (!listing) {
      visitor_.leave(true);
      return true;
    }
    Frame frame;
    frame.path = std::move(path);
    std::string_view entry;
    EntryInfo info;
    while (listing.value()->next(entry, info)) {
      if (visitor_.stopped()) return false;
      if (visitor_.entry(entry, info) && info.kind == EntryKind::kDirectory) {
        frame.subdirectories.push_back(
            Subdirectory{std::string(entry), listing.value()->system_name(), info});
      }
    }
    stack_.push_back(std::move(frame));
    return true;
  }

  const std::string& path_;
  const std::uint64_t volume_;
  const std::uint64_t cluster_;
  SubtreeVisitor& visitor_;
  std::vector<Frame> stack_;
};

}  // namespace

void walk_subtree(const std::string& path, std::uint64_t volume, SubtreeVisitor& visitor) {
  SubtreeWalk(path, volume, visitor).run();
}

}  // namespace vastmere::platform
