#include "scan/directory_index.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scan/scan_state.h"

namespace vastmere::scan {
namespace {

using Keys = std::vector<std::string>;

class DirectoryIndexTest : public ::testing::Test {
 protected:
  void record(const Keys& keys) {
    for (const std::string& key : keys) state_.dir_sizes[key] = {key.size(), 0};
    ++state_.dir_sizes_generation;
  }

  Keys children(DirectoryIndex& index, std::string_view key) {
    index.refresh(state_);
    Keys out;
    index.for_each_child(key, [&out](const std::string& child, const DirTotals& totals) {
      EXPECT_EQ(totals.size, child.size()) << child;
      out.push_back(child);
    });
    return out;
  }

  Keys below(DirectoryIndex& index, std::string_view prefix) {
    index.refresh(state_);
    Keys out;
    index.for_each_below(prefix,
                         [&out](const std::string& key, const DirTotals&) { out.push_back(key); });
    return out;
  }

  ScanState state_;
};

// Neighbours whose names sort between "a" and "a/…" ('-', '.', ' ' are below '/'), the
// very key a subtree skip seeks to ("a0"), UTF-8 after ASCII, and a deep key whose parent
// was never recorded.
TEST_F(DirectoryIndexTest, ChildrenAroundADeepSubtree) {
  record({"/p", "/p/a", "/p/a/x", "/p/a/x/y", "/p/a/x/y/z", "/p/a/w", "/p/a b", "/p/a-b", "/p/a.b",
          "/p/a.b/in", "/p/a0", "/p/b", "/p/\xc3\xa9t\xc3\xa9", "/p/\xc3\xa9t\xc3\xa9/d",
          "/p/ghost/child", "/p-", "/pa", "/pa/x", "/q"});
  DirectoryIndex index('/');

  const struct {
    std::string key;
    Keys expected;
  } cases[] = {
      {"/p", {"/p/a", "/p/a b", "/p/a-b", "/p/a.b", "/p/a0", "/p/b", "/p/\xc3\xa9t\xc3\xa9"}},
      {"/p/a", {"/p/a/w", "/p/a/x"}},
      {"/p/a/x", {"/p/a/x/y"}},
      {"/p/a.b", {"/p/a.b/in"}},
      {"/p/ghost", {"/p/ghost/child"}},
      {"/p/b", {}},
      {"/pa", {"/pa/x"}},
      {"/missing", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(children(index, c.key), c.expected) << c.key;
}

TEST_F(DirectoryIndexTest, ChildrenOfTheRoots) {
  record({"/", "/a", "/a/b", "/a-c", "/b", "/b/c/d"});
  DirectoryIndex posix('/');
  EXPECT_EQ(children(posix, "/"), (Keys{"/a", "/a-c", "/b"}));

  // Drive roots end in the separator; ']' is the character after '\', so "c:\a]" is the
  // very key the skip of "c:\a\…" seeks to, and '[' sorts before the separator.
  state_.dir_sizes.clear();
  record(
      {"c:\\", "c:\\a", "c:\\a\\b", "c:\\a\\b\\c", "c:\\a[x", "c:\\a]", "c:\\b", "d:\\", "d:\\e"});
  DirectoryIndex windows('\\');
  EXPECT_EQ(children(windows, "c:\\"), (Keys{"c:\\a", "c:\\a[x", "c:\\a]", "c:\\b"}));
  EXPECT_EQ(children(windows, "c:\\a"), (Keys{"c:\\a\\b"}));
  EXPECT_EQ(children(windows, "d:\\"), (Keys{"d:\\e"}));
  EXPECT_EQ(below(windows, "c:\\a\\"), (Keys{"c:\\a\\b", "c:\\a\\b\\c"}));
}

TEST_F(DirectoryIndexTest, BelowIsEveryLongerKeyWithThePrefixInOrder) {
  record({"/p", "/p/a", "/p/a/x", "/p/a-b", "/p-", "/pa", "/q"});
  DirectoryIndex index('/');
  EXPECT_EQ(below(index, "/p/"), (Keys{"/p/a", "/p/a-b", "/p/a/x"}));
  EXPECT_EQ(below(index, "/p"), (Keys{"/p-", "/p/a", "/p/a-b", "/p/a/x", "/pa"}));
  EXPECT_EQ(below(index, "/p/a/x/"), Keys{});
  EXPECT_EQ(below(index, "/"), (Keys{"/p", "/p-", "/p/a", "/p/a-b", "/p/a/x", "/pa", "/q"}));
}

TEST_F(DirectoryIndexTest, RebuildsAfterTheTableChanged) {
  record({"/r", "/r/a", "/r/b"});
  DirectoryIndex index('/');
  EXPECT_EQ(children(index, "/r"), (Keys{"/r/a", "/r/b"}));

  record({"/r/a0"});
  EXPECT_EQ(children(index, "/r"), (Keys{"/r/a", "/r/a0", "/r/b"}));

  // Erased nodes must not be read again (AddressSanitizer builds would see it).
  state_.dir_sizes.erase("/r/a");
  state_.dir_sizes.erase("/r/b");
  ++state_.dir_sizes_generation;
  EXPECT_EQ(children(index, "/r"), (Keys{"/r/a0"}));

  // A replacement of the same count is seen through the generation alone.
  state_.dir_sizes.erase("/r/a0");
  state_.dir_sizes["/r/c"] = {4, 0};
  ++state_.dir_sizes_generation;
  EXPECT_EQ(children(index, "/r"), (Keys{"/r/c"}));

  // A cleared table, as a new scan starts.
  state_.dir_sizes.clear();
  ++state_.dir_sizes_generation;
  EXPECT_EQ(children(index, "/r"), Keys{});
  EXPECT_EQ(index.size(), 0u);
}

}  // namespace
}  // namespace vastmere::scan
