// The walker on real trees: its totals against a plain recursive measure, the consistency
// of its records, and the rules that decide what is listed, counted and reported.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/thread_start.h"
#include "platform/file_system.h"
#include "platform/path_style.h"
#include "scan/walker.h"
#include "support/capabilities.h"
#include "support/file_contents.h"
#include "support/process_limits.h"
#include "support/temp_tree.h"
#include "support/walk_rules.h"

namespace vastmere::scan {
namespace {

using vastmere::testing::DescriptorLimit;
using vastmere::testing::file_measure;
using vastmere::testing::key_of;
using vastmere::testing::kLinksTakeSpace;
using vastmere::testing::kNamesTakeAnyByte;
using vastmere::testing::kTreeHasFifos;
using vastmere::testing::kTreeHasPermissionBits;
using vastmere::testing::kTreeSeparator;
using vastmere::testing::linked_size;
using vastmere::testing::measure_deep_tree;
using vastmere::testing::native;
using vastmere::testing::own_and_links;
using vastmere::testing::PermissionChecksEnforced;
using vastmere::testing::relative_to;
using vastmere::testing::set_written;
using vastmere::testing::TempTree;

WalkPolicy quick() {
  WalkPolicy policy;
  policy.paced = false;
  policy.background = false;
  return policy;
}

bool is_result(const ScanEntry& e) { return e.done && !e.file && !e.summarized; }

struct Recorded {
  WalkResult result;
  std::vector<ScanEntry> records;

  std::vector<const ScanEntry*> matching(const std::function<bool(const ScanEntry&)>& test) const {
    std::vector<const ScanEntry*> out;
    for (const ScanEntry& e : records) {
      if (test(e)) out.push_back(&e);
    }
    return out;
  }
  // The directory result of a path, or null; fails the test when there are several.
  const ScanEntry* result_of(const std::string& path) const {
    auto found = matching([&](const ScanEntry& e) { return is_result(e) && e.path == path; });
    EXPECT_LE(found.size(), 1u) << path;
    return found.empty() ? nullptr : found.front();
  }
  bool mentions(const std::string& fragment) const {
    return std::any_of(records.begin(), records.end(), [&](const ScanEntry& e) {
      return e.path.find(fragment) != std::string::npos;
    });
  }
};

using BatchHook = std::function<void(const std::vector<ScanEntry>&)>;

Recorded run_walk(ScanState& state, const WalkRequest& request, const WalkLimits& limits = {},
                  const WalkPolicy& policy = quick(), const BatchHook& on_batch = {}) {
  Recorded out;
  std::mutex mutex;
  RecordSink sink = [&](std::vector<ScanEntry>&& batch) {
    std::lock_guard lock(mutex);
    EXPECT_FALSE(batch.empty());
    if (on_batch) on_batch(batch);
    for (ScanEntry& e : batch) out.records.push_back(std::move(e));
  };
  out.result = walk(state, request, sink, policy, limits);
  return out;
}

WalkRequest request_for(std::vector<std::string> roots, std::vector<RootProgress*> progress = {}) {
  WalkRequest request;
  request.roots = std::move(roots);
  request.root_progress = std::move(progress);
  return request;
}

// Every directory result equals its own size and links plus its files' records and its
// subdirectories' results (and the summarized subtrees reported for it). Needs every file
// to have a record.
void expect_results_add_up(const Recorded& run) {
  std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> below;
  for (const ScanEntry& e : run.records) {
    if (!e.done) continue;
    if (e.summarized && run.result_of(e.parent) == nullptr) continue;  // a largest child
    below[e.parent].first += e.size;
    below[e.parent].second += e.al;
  }
  for (const ScanEntry& e : run.records) {
    if (!is_result(e)) continue;
    const auto [own_size, own_al] = own_and_links(e.path);
    EXPECT_EQ(e.size, own_size + below[e.path].first) << e.path;
    EXPECT_EQ(e.al, own_al + below[e.path].second) << e.path;
  }
}

// The walk of `root` completed with the root's result and its progress equal to a plain
// measure of the tree.
void expect_complete_walk_of(const Recorded& run, const std::string& root,
                             const RootProgress& progress,
                             const vastmere::testing::TreeTotals& expected) {
  EXPECT_TRUE(run.result.completed);
  EXPECT_FALSE(run.result.aggregated);
  const ScanEntry* result = run.result_of(root);
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->size, expected.size);
  EXPECT_EQ(result->al, expected.al);
  EXPECT_EQ(progress.bytes_scanned, expected.size);
  EXPECT_EQ(progress.allocated_bytes, expected.al);
  EXPECT_EQ(progress.files_visited, expected.files);
  EXPECT_EQ(progress.directories_visited, expected.directories);
}

// A file with three names, large enough to be counted once on every system.
constexpr std::uint64_t kLinkedSize = linked_size(300'000);

// Names that hold bytes only POSIX names may hold: a line break, bytes that are not UTF-8.
std::vector<const char*> odd_names() {
  if (!kNamesTakeAnyByte) return {};
  return {"new\nline", "\xff\xfe not utf-8"};
}

// Files, sparse and odd ones, hard links across directories, links of every kind,
// unreadable directories and a chain one level deeper than the walk reports in detail.
void build_mixed_tree(TempTree& tree, const TempTree& outside) {
  tree.file("plain/a.txt", 1000);
  tree.file("plain/b.bin", 70'000);
  tree.file("plain/empty-file", 0);
  tree.dir("plain/empty-dir");
  tree.sparse("sparse/hole.img", 64ull << 20, 8192);
  tree.file("links/orig", kLinkedSize);
  tree.hard_link("links/orig", "links/same-dir-link");
  tree.dir("other");
  tree.hard_link("links/orig", "other/far-link");
  tree.symlink("orig", "links/to-file");
  tree.symlink(tree.path("plain"), "links/to-dir");
  tree.symlink("nowhere", "links/broken");
  tree.symlink(".", "links/loop");
  tree.symlink(outside.root(), "links/outside");
  tree.file("odd/with space", 11);
  for (const char* name : odd_names()) tree.file(std::string("odd/") + name, 12);
  tree.file("odd/dir with space/x", 14);
  if (kTreeHasFifos) tree.fifo("odd/pipe");
  if (kTreeHasPermissionBits) {
    tree.file("locked/no-read/hidden", 5000);
    tree.file("locked/no-search/unseen", 6000);
    tree.file("locked/no-search/sub/deeper", 7000);
    tree.file("locked/nothing/hidden", 8000);
    tree.chmod("locked/no-read", 0300);
    tree.chmod("locked/no-search", 0600);
    tree.chmod("locked/nothing", 0);
  }
  std::string level;
  for (unsigned i = 1; i <= 49; ++i) {
    level += (i == 1 ? "" : "/") + ("d" + std::to_string(i));
    tree.file(level + "/f", i);
  }
}

TEST(Walker, TotalsMatchAPlainMeasureAndEveryResultAddsUp) {
  TempTree outside("outside");
  outside.file("big", 1 << 20);
  TempTree tree;
  build_mixed_tree(tree, outside);

  PermissionChecksEnforced enforced;
  ASSERT_TRUE(enforced.enforced());
  const auto expected = measure_deep_tree(tree.root());
  ScanState state;
  RootProgress progress(tree.root());
  WalkLimits limits;
  limits.large_file = 0;  // a record for every file, so that every result can be checked
  WalkPolicy policy = quick();
  policy.background = true;
  const Recorded run = run_walk(state, request_for({tree.root()}, {&progress}), limits, policy);

  expect_complete_walk_of(run, tree.root(), progress, expected);
  const ScanEntry* root = run.result_of(tree.root());
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->parent, std::filesystem::path(tree.root()).parent_path().string());
  EXPECT_EQ(root->name, std::filesystem::path(tree.root()).filename().string());
  EXPECT_TRUE(progress.started);
  EXPECT_TRUE(progress.done);

  expect_results_add_up(run);
  // A directory's progress records come before its result.
  std::map<std::string, bool> finished;
  for (const ScanEntry& e : run.records) {
    if (!e.done) {
      EXPECT_FALSE(finished[e.path]) << e.path;
    }
    if (is_result(e)) finished[e.path] = true;
  }

  // File records carry what the file holds; of the three links one carries the data.
  unsigned data_links = 0;
  for (const ScanEntry* file : run.matching([](const ScanEntry& e) { return e.file; })) {
    const auto [size, al] = file_measure(file->path);
    if (file->dup) {
      EXPECT_EQ(file->size, 0u);
      EXPECT_EQ(file->al, 0u);
    } else {
      EXPECT_EQ(file->size, size) << file->path;
      EXPECT_EQ(file->al, al) << file->path;
    }
    if (size == kLinkedSize) data_links += file->dup ? 0 : 1;
  }
  EXPECT_EQ(data_links, 1u);
  EXPECT_EQ(run.matching([](const ScanEntry& e) { return e.dup; }).size(), 2u);
  const auto hole = file_measure(tree.path("sparse/hole.img"));
  EXPECT_LT(hole.second, hole.first);

  // Odd names arrive byte for byte; a fifo counts as an empty file.
  std::vector<const char*> names = odd_names();
  names.push_back("with space");
  if (kTreeHasFifos) names.push_back("pipe");
  for (const char* name : names) {
    EXPECT_EQ(run.matching([&](const ScanEntry& e) {
                   return e.file && e.name == name && e.path == tree.path("odd/") + name;
                 })
                  .size(),
              1u)
        << name;
  }
  ASSERT_NE(run.result_of(tree.path("odd/dir with space")), nullptr);

  // Links are neither followed nor reported.
  EXPECT_FALSE(run.mentions(native("/links/to-")));
  EXPECT_FALSE(run.mentions(native("/links/broken")));
  EXPECT_FALSE(run.mentions(native("/links/loop")));
  EXPECT_FALSE(run.mentions(native("/links/outside")));
  EXPECT_FALSE(run.mentions(outside.root()));

  // A directory that cannot be opened is a denied result of what it takes itself; one that
  // can be read but not searched lists names whose metadata cannot be read, so it counts
  // only itself too.
  for (const char* path : {"locked/no-read", "locked/nothing"}) {
    if (!kTreeHasPermissionBits) break;
    const ScanEntry* locked = run.result_of(tree.path(path));
    ASSERT_NE(locked, nullptr) << path;
    EXPECT_TRUE(locked->denied) << path;
    EXPECT_EQ(std::pair(locked->size, locked->al), file_measure(tree.path(path))) << path;
  }
  if (kTreeHasPermissionBits) {
    const ScanEntry* unsearchable = run.result_of(tree.path("locked/no-search"));
    ASSERT_NE(unsearchable, nullptr);
    EXPECT_FALSE(unsearchable->denied);
    EXPECT_EQ(std::pair(unsearchable->size, unsearchable->al),
              file_measure(tree.path("locked/no-search")));
  }
  EXPECT_FALSE(run.mentions("hidden"));
  EXPECT_FALSE(run.mentions("unseen"));
  EXPECT_FALSE(root->denied);

  // Every directory within the depth budget has one result, in the scan's table and the new
  // baseline; the one at level 48 carries level 49 and says so.
  std::size_t results = 0;
  for (const ScanEntry* e : run.matching([](const ScanEntry& e) { return e.done && !e.file; })) {
    EXPECT_EQ(e->summarized, e->name == "d48") << e->path;
    ++results;
    const std::string key = platform::native_path_style().key(e->path);
    ASSERT_EQ(state.dir_sizes.count(key), 1u) << e->path;
    EXPECT_EQ(state.dir_sizes[key].size, e->size);
    ASSERT_EQ(run.result.new_baseline.count(key), 1u) << e->path;
    EXPECT_EQ(run.result.new_baseline.at(key).al, e->al);
  }
  EXPECT_EQ(results, measure_deep_tree(tree.root(), 48).directories);
  EXPECT_EQ(results + 1, expected.directories);
  EXPECT_EQ(state.dir_sizes.size(), results);
}

// The path of level `level` of a chain of d1, d2, ... below `top`.
std::string chain_level(std::string top, unsigned level) {
  for (unsigned i = 1; i <= level; ++i) top += kTreeSeparator + ("d" + std::to_string(i));
  return top;
}

TEST(Walker, BelowTheDepthBudgetEverythingCountsInTheDirectoryWhereDetailStops) {
  TempTree tree;
  tree.deep_chain("", 300);
  // Below the budget too: a second link to a file above it, a link back to the root, and
  // (where there are permission bits) a directory that cannot be read.
  tree.hard_link("d1/d2/d3/d4/d5/f", chain_level("", 100).substr(1) + "/second-link");
  tree.symlink(tree.root(), chain_level("", 200).substr(1) + "/to-root");
  if (kTreeHasPermissionBits) {
    tree.file(chain_level("", 250).substr(1) + "/locked/f", 1'000'000);
    tree.chmod(chain_level("", 250).substr(1) + "/locked", 0);
  }
  PermissionChecksEnforced enforced;
  ASSERT_TRUE(enforced.enforced());
  const auto expected = measure_deep_tree(tree.root());
  ASSERT_EQ(expected.files, 301u);  // f on every level and the second link
  ASSERT_EQ(expected.directories, kTreeHasPermissionBits ? 302u : 301u);

  ScanState state;
  RootProgress progress(tree.root());
  const Recorded run = run_walk(state, request_for({tree.root()}, {&progress}));

  expect_complete_walk_of(run, tree.root(), progress, expected);

  // Levels up to 47 are plain results; level 48 is where detail stops: its result holds
  // all below it, is marked, and carries the unreadable directory met below.
  const ScanEntry* at47 = run.result_of(tree.path(chain_level("", 47).substr(1)));
  ASSERT_NE(at47, nullptr);
  EXPECT_FALSE(at47->denied);
  const std::string level48 = tree.path(chain_level("", 48).substr(1));
  const auto at48 = run.matching([&](const ScanEntry& e) { return e.path == level48; });
  ASSERT_EQ(at48.size(), 1u);
  EXPECT_TRUE(at48[0]->done);
  EXPECT_TRUE(at48[0]->summarized);
  EXPECT_EQ(at48[0]->denied, kTreeHasPermissionBits);
  const auto above48 = measure_deep_tree(tree.root(), 47);
  // d5/f has its second name at level 100: it counts where a worker met it first, and a
  // worker that went down the chain while another still listed d5 meets the second name.
  const auto [linked_size, linked_al] = file_measure(tree.path("d1/d2/d3/d4/d5/f"));
  const bool counted_below = at48[0]->size == expected.size - above48.size + linked_size;
  EXPECT_EQ(at48[0]->size, expected.size - above48.size + (counted_below ? linked_size : 0));
  EXPECT_EQ(at48[0]->al, expected.al - above48.al + (counted_below ? linked_al : 0));
  EXPECT_EQ(at47->size, at48[0]->size + own_and_links(at47->path).first + 47);
  EXPECT_EQ(state.dir_sizes.at(key_of(level48)).size, at48[0]->size);
  EXPECT_FALSE(run.mentions(native("/d49")));
  EXPECT_EQ(run.result.new_baseline.size(), 49u);
  EXPECT_EQ(state.dir_sizes.size(), 49u);
  EXPECT_EQ(run.matching([](const ScanEntry& e) { return e.summarized; }).size(), 1u);

  // A chain that ends at level 48 hides nothing there, so nothing is marked.
  TempTree shallow;
  shallow.deep_chain("", 48);
  ScanState again;
  const Recorded short_run = run_walk(again, request_for({shallow.root()}));
  EXPECT_EQ(short_run.result_of(shallow.root())->size, measure_deep_tree(shallow.root()).size);
  EXPECT_TRUE(short_run.matching([](const ScanEntry& e) { return e.summarized; }).empty());
}

// Wine hands a path to Linux whole, so it makes nothing past Linux's PATH_MAX.
constexpr const char* kWineStopsAtPathMax = "Wine makes no path longer than Linux's PATH_MAX";

TEST(Walker, ChainOfFiveThousandLevelsIsMeasuredExactlyWithFewDescriptors) {
  if (testing::under_wine()) GTEST_SKIP() << kWineStopsAtPathMax;
  std::optional<TempTree> made(std::in_place);
  TempTree& tree = *made;
  const std::string deepest = tree.deep_chain("", 5000);
  ASSERT_GT(deepest.size(), 4096u * 4);
  const auto expected = measure_deep_tree(tree.root());
  ASSERT_EQ(expected.files, 5000u);
  ASSERT_EQ(expected.directories, 5001u);

  ScanState state;
  RootProgress progress(tree.root());
  WalkLimits limits;
  limits.large_file = 0;  // every file within the budget reported
  Recorded run;
  {
    // Far fewer than one descriptor per level, with every worker busy.
    DescriptorLimit limit(96);
    run = run_walk(state, request_for({tree.root()}, {&progress}), limits);
  }
  EXPECT_TRUE(run.result.completed);
  ASSERT_NE(run.result_of(tree.root()), nullptr);
  EXPECT_EQ(run.result_of(tree.root())->size, expected.size);
  EXPECT_EQ(run.result_of(tree.root())->al, expected.al);
  EXPECT_FALSE(run.result_of(tree.root())->denied);
  EXPECT_EQ(progress.directories_visited, 5001u);
  EXPECT_EQ(progress.files_visited, 5000u);
  const auto marked = run.matching([](const ScanEntry& e) { return e.summarized; });
  ASSERT_EQ(marked.size(), 1u);
  EXPECT_EQ(marked[0]->path, chain_level(tree.root(), 48));
  EXPECT_EQ(marked[0]->size, expected.size - measure_deep_tree(tree.root(), 47).size);
  EXPECT_EQ(run.matching([](const ScanEntry& e) { return e.file; }).size(), 48u);

  // With no budget left from the start, the root's subdirectory is one summarized subtree
  // measured from the top, with its own largest child.
  ScanState aggregated_state;
  limits.walk_records = 1;
  limits.summarized_min = 1;
  const Recorded aggregated = run_walk(aggregated_state, request_for({tree.root()}), limits);
  EXPECT_TRUE(aggregated.result.completed);
  EXPECT_EQ(aggregated.result_of(tree.root())->size, expected.size);
  const auto summarized = aggregated.matching([](const ScanEntry& e) { return e.summarized; });
  ASSERT_EQ(summarized.size(), 2u);
  const std::uint64_t own_root = own_and_links(tree.root()).first;
  EXPECT_EQ(summarized[0]->path, tree.path("d1"));
  EXPECT_EQ(summarized[0]->size, expected.size - own_root);
  EXPECT_EQ(summarized[1]->path, tree.path("d1/d2"));
  EXPECT_EQ(summarized[1]->size,
            expected.size - own_root - own_and_links(tree.path("d1")).first - 1);

  // The fixture removes it all, even where one descriptor per level is not to be had.
  const std::string root = tree.root();
  {
    DescriptorLimit limit(96);
    made.reset();
  }
  EXPECT_FALSE(std::filesystem::exists(root));
}

TEST(Walker, SubtreesBranchingFarBelowTheBudgetAreMeasuredWhole) {
  // Below level 47, forty levels that each hold four leaves beside the next level: coming
  // back up, the walk must find directories it had to let go of on the way down.
  TempTree tree;
  std::string at = tree.chain("", 47);
  for (unsigned level = 1; level <= 40; ++level) {
    at += "/c" + std::to_string(level);  // tree.file takes '/' on every system
    for (unsigned leaf = 0; leaf < 4; ++leaf) {
      tree.file(at + "/leaf" + std::to_string(leaf) + "/f", level * 10 + leaf);
    }
  }
  const auto expected = measure_deep_tree(tree.root());
  ASSERT_EQ(expected.directories, 1 + 47 + 40 * 5u);
  ScanState state;
  RootProgress progress(tree.root());
  const Recorded run = run_walk(state, request_for({tree.root()}, {&progress}));
  EXPECT_TRUE(run.result.completed);
  EXPECT_EQ(run.result_of(tree.root())->size, expected.size);
  EXPECT_EQ(run.result_of(tree.root())->al, expected.al);
  EXPECT_FALSE(run.result_of(tree.root())->denied);
  EXPECT_EQ(progress.directories_visited, expected.directories);
  EXPECT_EQ(progress.files_visited, 160u);
}

TEST(Walker, DirectoriesBeyondPathMaxAreListedAndMeasured) {
  if (testing::under_wine()) GTEST_SKIP() << kWineStopsAtPathMax;
  TempTree outside("outside");
  const std::uint64_t shared_size = linked_size(5000);
  const std::string shared = outside.file("shared", shared_size);
  TempTree tree;
  std::filesystem::create_hard_link(shared, tree.path("near-link"));
  // Thirty levels of 200-byte names: everything from level 21 on is past 4096 bytes.
  const std::string deepest = tree.deep_chain("", 30, 200, shared);
  ASSERT_GT(deepest.size(), 6000u);
  const auto expected = measure_deep_tree(tree.root());
  ASSERT_EQ(expected.files, 32u);  // f on every level, the link beside it and near-link

  struct Case {
    const char* name;
    std::uint64_t walk_records;
  };
  for (const Case& c : {Case{"in detail", 199'744}, Case{"summarized from the root", 1}}) {
    SCOPED_TRACE(c.name);
    ScanState state;
    WalkLimits limits;
    limits.walk_records = c.walk_records;
    limits.large_file = 0;
    const Recorded run = run_walk(state, request_for({tree.root()}), limits);
    EXPECT_TRUE(run.result.completed);
    EXPECT_EQ(run.result_of(tree.root())->size, expected.size);
    EXPECT_EQ(run.result_of(tree.root())->al, expected.al);
    EXPECT_TRUE(run.matching([](const ScanEntry& e) { return e.denied; }).empty());
    if (c.walk_records > 1) {
      // Full paths in every record, whatever their length; the second link adds nothing.
      const ScanEntry* bottom = run.result_of(deepest);
      ASSERT_NE(bottom, nullptr);
      EXPECT_EQ(bottom->size, own_and_links(deepest).first + 30);
      EXPECT_EQ(bottom->name, std::string("d30").append(197, '_'));
      EXPECT_EQ(bottom->parent, deepest.substr(0, deepest.rfind(kTreeSeparator)));
      const auto files = run.matching([&](const ScanEntry& e) { return e.parent == deepest; });
      ASSERT_EQ(files.size(), 2u);
      for (const ScanEntry* file : files) EXPECT_TRUE(file->file);
      EXPECT_EQ(state.big_files.at(key_of(deepest)).size(), 2u);
      expect_results_add_up(run);
    }
  }

  // A root past PATH_MAX is walked as well.
  ScanState state;
  const std::string level25 = deepest.substr(0, deepest.find(native("/d26")));
  ASSERT_GT(level25.size(), 4096u);
  const Recorded run = run_walk(state, request_for({level25}));
  ASSERT_NE(run.result_of(level25), nullptr);
  EXPECT_FALSE(run.result_of(level25)->denied);
  std::uint64_t own = 0;
  for (std::size_t end = level25.size();; end = deepest.find(kTreeSeparator, end + 1)) {
    own += own_and_links(deepest.substr(0, end)).first;
    if (end == std::string::npos) break;
  }
  EXPECT_EQ(run.result_of(level25)->size, own + 25 + 26 + 27 + 28 + 29 + 30 + shared_size);
}

TEST(Walker, LinksCountWhatTheyTakeThemselvesNeverTheirTargets) {
  TempTree outside("outside");
  outside.file("content", 1 << 20);
  TempTree tree;
  tree.file("real/f", 1000);
  tree.symlink(tree.path("real"), "to-dir");
  tree.symlink("real/f", "to-file");
  tree.symlink(outside.root(), "to-outside");
  tree.symlink("missing", "broken");
  tree.symlink("loop-b", "loop-a");
  tree.symlink("loop-a", "loop-b");
  ScanState state;
  WalkLimits limits;
  limits.large_file = 0;
  const Recorded run = run_walk(state, request_for({tree.root()}), limits);

  const auto links = own_and_links(tree.root());
  const auto real = own_and_links(tree.path("real"));
  // A link's size is the length of the text it holds, where links count at all.
  if (kLinksTakeSpace) {
    EXPECT_EQ(links.first, file_measure(tree.root()).first + tree.path("real").size() + 6 +
                               outside.root().size() + 7 + 6 + 6);
  } else {
    EXPECT_EQ(links.first + links.second, 0u);
  }
  EXPECT_EQ(run.result_of(tree.root())->size, links.first + real.first + 1000);
  EXPECT_EQ(run.result_of(tree.root())->al,
            links.second + real.second + file_measure(tree.path("real/f")).second);
  const auto files = run.matching([](const ScanEntry& e) { return e.file; });
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0]->path, tree.path("real/f"));
  EXPECT_EQ(run.matching(is_result).size(), 2u);  // the root and real
}

TEST(Walker, RootThatIsALinkIsFollowed) {
  TempTree tree;
  tree.file("real/f", 777);
  tree.symlink(tree.path("real"), "alias");
  if (!testing::is_symbolic_link(tree.path("alias"))) {
    GTEST_SKIP() << "no symbolic link was made (Wine's CreateSymbolicLinkW makes none)";
  }
  ScanState state;
  const Recorded run = run_walk(state, request_for({tree.path("alias")}));
  const ScanEntry* root = run.result_of(tree.path("alias"));
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->size, measure_deep_tree(tree.path("real")).size);
  EXPECT_EQ(root->name, "alias");
}

TEST(Walker, SkipsReservedDirectoryNamesOfTheGivenStyle) {
  TempTree tree;
  tree.file("System Volume Information/f", 1);
  tree.file("a/RECOVERY/f", 2);
  tree.file("a/b/c/$WinREAgent/f", 4);
  tree.file("x/recovery/deeper/f", 8);
  tree.file("Recovery.old/f", 16);
  tree.file("files/recovery", 32);  // a file of that name is no folder to skip
  // Skipped, a directory adds nothing, not even itself.
  std::uint64_t reserved = 0;
  for (const char* path :
       {"System Volume Information", "a/RECOVERY", "a/b/c/$WinREAgent", "x/recovery"}) {
    reserved += measure_deep_tree(tree.path(path)).size;
  }
  const std::uint64_t everything = measure_deep_tree(tree.root()).size;
  struct Case {
    const platform::PathStyle* names;
    std::uint64_t total;
    bool reserved_reported;
  };
  for (const Case& c : {Case{&platform::windows_path_style(), everything - reserved, false},
                        Case{&platform::posix_path_style(), everything, true}}) {
    SCOPED_TRACE(std::string(c.names->name()));
    ScanState state;
    WalkPolicy policy = quick();
    policy.names = c.names;
    RootProgress progress(tree.root());
    const Recorded run = run_walk(state, request_for({tree.root()}, {&progress}), {}, policy);
    EXPECT_EQ(run.result_of(tree.root())->size, c.total);
    EXPECT_EQ(progress.bytes_scanned, c.total);
    for (const char* name :
         {"/System Volume Information", "/RECOVERY", "/$WinREAgent", "/x/recovery"}) {
      EXPECT_EQ(run.mentions(native(name)), c.reserved_reported) << name;
    }
    EXPECT_NE(run.result_of(tree.path("Recovery.old")), nullptr);
  }
}

TEST(Walker, SecondHardLinkGetsAnEmptyDuplicateRecord) {
  TempTree tree;
  tree.sparse("a/big", 50ull << 20, 1 << 20);
  tree.hard_link("a/big", "b/big-link");
  ScanState state;
  const Recorded run = run_walk(state, request_for({tree.root()}));

  const auto files = run.matching([](const ScanEntry& e) { return e.file; });
  ASSERT_EQ(files.size(), 2u);
  const auto measured = file_measure(tree.path("a/big"));
  const ScanEntry* data = files[0]->dup ? files[1] : files[0];
  const ScanEntry* dup = files[0]->dup ? files[0] : files[1];
  EXPECT_FALSE(data->dup);
  EXPECT_EQ(data->size, 50ull << 20);
  EXPECT_EQ(data->al, measured.second);
  EXPECT_TRUE(dup->dup);
  EXPECT_EQ(dup->size, 0u);
  EXPECT_EQ(dup->al, 0u);
  EXPECT_EQ(run.result_of(tree.root())->size, measure_deep_tree(tree.root()).size);
  EXPECT_EQ(run.result_of(tree.root())->size - own_and_links(tree.root()).first -
                own_and_links(tree.path("a")).first - own_and_links(tree.path("b")).first,
            50ull << 20);
  EXPECT_EQ(state.big_files.size(), 2u);
  EXPECT_EQ(state.file_identities.size(), 1u);
}

TEST(Walker, ReportsAtMostTwoHundredLargeFilesPerListingButCountsAll) {
  TempTree tree;
  for (int i = 0; i < 201; ++i) tree.file("many/f" + std::to_string(i), 4096);
  for (int i = 0; i < 3; ++i) tree.file("few/f" + std::to_string(i), 4096);
  tree.file("few/small", 4095);
  WalkLimits limits;
  limits.large_file = 4096;
  ScanState state;
  const Recorded run = run_walk(state, request_for({tree.root()}), limits);

  const auto in = [&](const std::string& dir) {
    return run.matching([&](const ScanEntry& e) { return e.file && e.parent == tree.path(dir); })
        .size();
  };
  EXPECT_EQ(in("many"), 200u);
  EXPECT_EQ(in("few"), 3u);
  EXPECT_EQ(state.big_files[key_of(tree.path("many"))].size(), 200u);
  EXPECT_EQ(run.result_of(tree.path("many"))->size,
            own_and_links(tree.path("many")).first + 201u * 4096);
  EXPECT_EQ(run.result_of(tree.root())->size, measure_deep_tree(tree.root()).size);
  EXPECT_FALSE(run.result.aggregated);
}

TEST(Walker, StopFromTheSinkLeavesOpenDirectoriesUnfinished) {
  TempTree tree;
  for (int i = 0; i < 300; ++i) tree.file("d" + std::to_string(i) + "/stop-here/f", 1);
  ScanState state;
  RootProgress progress(tree.root());
  WalkPolicy policy = quick();
  policy.workers = 1;  // the first batch is then certain to come before the root's end
  const Recorded run = run_walk(state, request_for({tree.root()}, {&progress}), {}, policy,
                                [&](const std::vector<ScanEntry>& batch) {
                                  for (const ScanEntry& e : batch) {
                                    if (e.name == "stop-here") state.stop = true;
                                  }
                                });

  EXPECT_TRUE(state.stop);
  EXPECT_FALSE(run.result.completed);
  EXPECT_EQ(run.result_of(tree.root()), nullptr);
  EXPECT_FALSE(progress.done);
  EXPECT_EQ(run.result.new_baseline.count(tree.root()), 0u);
  EXPECT_LT(run.records.size(), 600u);
  // What was reported is whole: a directory's result only after its subdirectory's.
  for (const ScanEntry* e : run.matching(is_result)) {
    if (e->name == "stop-here") continue;
    EXPECT_NE(run.result_of(e->path + native("/stop-here")), nullptr) << e->path;
    EXPECT_EQ(e->size, measure_deep_tree(e->path).size);
  }
}

TEST(Walker, StopBetweenPassesSendsNoSummarizedRecords) {
  TempTree first("first"), second("second");
  for (int i = 0; i < 5; ++i) first.file("s" + std::to_string(i) + "/f", 1000);
  second.file("f", 1);
  ScanState state;
  RootProgress first_progress(first.root()), second_progress(second.root());
  WalkRequest request =
      request_for({first.root(), second.root()}, {&first_progress, &second_progress});
  request.one_root_per_pass = true;
  WalkLimits limits;
  limits.walk_records = 1;  // the first root's subdirectories are summarized
  limits.summarized_min = 1;
  const std::string first_name = std::filesystem::path(first.root()).filename().string();
  const auto stop_at_first = [&](const std::vector<ScanEntry>& batch) {
    for (const ScanEntry& e : batch) {
      if (e.name == first_name) state.stop = true;
    }
  };
  const Recorded run = run_walk(state, request, limits, quick(), stop_at_first);

  EXPECT_FALSE(run.result.completed);
  EXPECT_TRUE(run.result.aggregated);
  ASSERT_NE(run.result_of(first.root()), nullptr);
  EXPECT_EQ(run.result_of(first.root())->size, measure_deep_tree(first.root()).size);
  EXPECT_TRUE(run.matching([](const ScanEntry& e) { return e.summarized; }).empty());
  EXPECT_FALSE(run.mentions(second.root()));
  EXPECT_FALSE(second_progress.started);

  // The same walk without the stop reports the summarized subtrees.
  ScanState again;
  const Recorded full = run_walk(again, request, limits);
  EXPECT_TRUE(full.result.completed);
  EXPECT_EQ(full.matching([](const ScanEntry& e) { return e.summarized; }).size(), 5u);
}

// Walks as an incremental scan does: a fresh scan state but for the baseline in use.
Recorded rescan(ScanState& state, const std::string& root, bool use_baseline = true) {
  state.dir_sizes.clear();
  state.big_files.clear();
  state.file_identities.clear();
  WalkRequest request = request_for({root});
  request.use_baseline = use_baseline;
  return run_walk(state, request);
}

// The directories an incremental walk listed anew (it says so before listing them).
std::set<std::string> listed(const Recorded& run, const std::string& root) {
  std::set<std::string> out;
  for (const ScanEntry& e : run.records) {
    if (!e.done && !e.file) out.insert(relative_to(root, e.path));
  }
  return out;
}

TEST(Walker, RescanTakesOverOnlyWhatDidNotChangeAnywhereBelow) {
  struct Case {
    const char* name;
    std::function<void(TempTree&)> change;
    std::uint64_t reused;
    std::set<std::string> listed;
  };
  const std::vector<Case> cases = {
      {"nothing changed", [](TempTree&) {}, 1, {}},
      {"file added two levels down",
       [](TempTree& t) { t.file("a/b/new", 50'000); },
       2,
       {"", "a", "a/b"}},
      {"file removed two levels down",
       [](TempTree& t) { std::filesystem::remove(t.path("d/e/i")); },
       1,
       {"", "d", "d/e"}},
      {"file renamed three levels down",
       [](TempTree& t) { std::filesystem::rename(t.path("a/b/c/g"), t.path("a/b/c/g2")); },
       1,
       {"", "a", "a/b", "a/b/c"}},
      {"directory removed three levels down",
       [](TempTree& t) { std::filesystem::remove_all(t.path("a/b/c")); },
       1,
       {"", "a", "a/b"}},
      {"directory added below a new one",
       [](TempTree& t) { t.file("d/e/new/deeper/k", 7); },
       1,
       {"", "d", "d/e", "d/e/new", "d/e/new/deeper"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempTree tree;
    tree.file("a/b/f", 100);
    tree.file("a/b/c/g", 200);
    tree.file("a/h", 300);
    tree.file("d/e/i", 400);
    tree.file("j", 500);
    for (const char* dir : {"", "a", "a/b", "a/b/c", "d", "d/e"}) set_written(tree.path(dir), -100);

    ScanState state;
    const Recorded first = run_walk(state, request_for({tree.root()}));
    ASSERT_TRUE(first.result.completed);
    EXPECT_EQ(first.result.reused, 0u);
    EXPECT_EQ(first.result.new_baseline.size(), 6u);

    // Unchanged, the root is taken over whole with a single record, and the rows below it
    // are kept for the next walk to check.
    state.baseline = std::make_shared<const BaselineTable>(first.result.new_baseline);
    const Recorded same = rescan(state, tree.root());
    EXPECT_EQ(same.result.reused, 1u);
    ASSERT_EQ(same.records.size(), 1u);
    EXPECT_TRUE(is_result(same.records[0]));
    EXPECT_EQ(same.records[0].size, first.result_of(tree.root())->size);
    EXPECT_EQ(same.result.new_baseline.size(), 6u);
    EXPECT_EQ(state.dir_sizes.count(key_of(tree.path("a"))), 0u);

    c.change(tree);
    state.baseline = std::make_shared<const BaselineTable>(same.result.new_baseline);
    const Recorded after = rescan(state, tree.root());
    ASSERT_TRUE(after.result.completed);
    const auto truth = measure_deep_tree(tree.root());
    EXPECT_EQ(after.result_of(tree.root())->size, truth.size);
    EXPECT_EQ(after.result_of(tree.root())->al, truth.al);
    EXPECT_EQ(after.result.reused, c.reused);
    EXPECT_EQ(listed(after, tree.root()), c.listed);
    EXPECT_EQ(after.result.new_baseline.size(), truth.directories);
    // Without the baseline everything is listed again, to the same totals.
    const Recorded full = rescan(state, tree.root(), false);
    EXPECT_EQ(full.result.reused, 0u);
    EXPECT_EQ(full.result_of(tree.root())->size, truth.size);
  }
}

TEST(Walker, RescanCountsAFileWithTwoNamesOnceWhicheverSideChanged) {
  // Which name counts the data depends on the order the walk meets them; taking one side
  // over and listing the other would count it twice, or not at all.
  for (const char* changed : {"a", "b"}) {
    SCOPED_TRACE(changed);
    TempTree tree;
    tree.file("a/x", linked_size(200'000));
    tree.hard_link("a/x", "b/y");
    tree.file("c/z", 10);
    for (const char* dir : {"", "a", "b", "c"}) set_written(tree.path(dir), -100);
    ScanState state;
    WalkPolicy one = quick();
    one.workers = 1;  // the same order every time
    const Recorded first = run_walk(state, request_for({tree.root()}), {}, one);
    state.baseline = std::make_shared<const BaselineTable>(first.result.new_baseline);

    tree.file(std::string(changed) + "/new", 1);
    state.dir_sizes.clear();
    state.file_identities.clear();
    WalkRequest request = request_for({tree.root()});
    request.use_baseline = true;
    const Recorded after = run_walk(state, request, {}, one);
    EXPECT_EQ(after.result_of(tree.root())->size, measure_deep_tree(tree.root()).size);
    EXPECT_EQ(after.result_of(tree.root())->al, measure_deep_tree(tree.root()).al);
    EXPECT_EQ(after.result.reused, 1u);  // c
  }
}

TEST(Walker, DirectoriesThatHideWhatTheyHoldAreListedOnEveryRescan) {
  // An unreadable directory (where there are permission bits), and the directory where
  // detail stops below the depth budget: neither can vouch for what lies below it, so it
  // and its ancestors are listed again.
  TempTree tree;
  tree.file("open/f", 10);
  if (kTreeHasPermissionBits) {
    tree.file("x/locked/f", 20);
    tree.chmod("x/locked", 0);
  }
  const std::string deep = tree.chain("y", 4);
  tree.file(deep + "/f", 30);
  PermissionChecksEnforced enforced;
  ASSERT_TRUE(enforced.enforced());
  WalkLimits limits;
  limits.depth = 3;  // y/d1/d2 is where detail stops

  ScanState state;
  const auto walk_with = [&](bool use_baseline) {
    state.dir_sizes.clear();
    WalkRequest request = request_for({tree.root()});
    request.use_baseline = use_baseline;
    return run_walk(state, request, limits);
  };
  const Recorded first = walk_with(false);
  const BaselineTable& baseline = first.result.new_baseline;
  if (kTreeHasPermissionBits) EXPECT_EQ(baseline.at(key_of(tree.path("x/locked"))).mtime_ms, 0u);
  EXPECT_EQ(baseline.at(key_of(tree.path("y/d1/d2"))).mtime_ms, 0u);
  if (kTreeHasPermissionBits) EXPECT_NE(baseline.at(key_of(tree.path("x"))).mtime_ms, 0u);
  state.baseline = std::make_shared<const BaselineTable>(first.result.new_baseline);

  const Recorded again = walk_with(true);
  std::set<std::string> expected_listed = {"", "y", "y/d1", "y/d1/d2"};
  if (kTreeHasPermissionBits) expected_listed.insert({"x", "x/locked"});
  EXPECT_EQ(listed(again, tree.root()), expected_listed);
  EXPECT_EQ(again.result.reused, 1u);  // open
  if (kTreeHasPermissionBits) {
    ASSERT_NE(again.result_of(tree.path("x/locked")), nullptr);
    EXPECT_TRUE(again.result_of(tree.path("x/locked"))->denied);
  }
  const auto stopped =
      again.matching([&](const ScanEntry& e) { return e.done && e.path == tree.path("y/d1/d2"); });
  ASSERT_EQ(stopped.size(), 1u);
  EXPECT_TRUE(stopped[0]->summarized);
  EXPECT_EQ(again.result_of(tree.root())->size, first.result_of(tree.root())->size);
}

// s1..s4 below the root hold 400, 300, 200 and 100 kB; s1..s3 each have one large child.
void build_summarized_tree(TempTree& tree) {
  tree.file("s1/big/f", 250'000);
  tree.file("s1/small/f", 100'000);
  tree.file("s1/f", 50'000);
  tree.file("s2/x/f", 200'000);
  tree.file("s2/y/f", 50'000);
  tree.file("s2/f", 50'000);
  tree.file("s3/z/f", 150'000);
  tree.file("s3/f", 50'000);
  tree.file("s4/f", 100'000);
  tree.file("s4/locked/f", 1);
  if (kTreeHasPermissionBits) tree.chmod("s4/locked", 0);
  tree.file("f", 7);
}

TEST(Walker, BudgetRunOutSummarizesSubtreesAndStillCountsThem) {
  TempTree tree;
  build_summarized_tree(tree);
  PermissionChecksEnforced enforced;
  ASSERT_TRUE(enforced.enforced());
  using Paths = std::vector<std::string>;
  struct Case {
    const char* name;
    std::uint64_t walk_records;
    std::uint64_t used_count;
    std::size_t top_capacity;
    std::uint64_t final_records;
    std::optional<Paths> summarized;  // in the order sent; none: depends on the order met
    bool root_denied;  // s4 and its unreadable directory (if it can be made so) were summarized
  };
  // s4's largest child is the unreadable directory, which counts what it takes itself.
  const Paths all = {"s1", "s2", "s3", "s4", "s1/big", "s2/x", "s3/z", "s4/locked"};
  const std::vector<Case> cases = {
      {"root only", 1, 0, 128, 200'000, all, true},
      {"two kept", 1, 0, 2, 200'000, Paths{"s1", "s2", "s1/big", "s2/x"}, true},
      {"final budget for two", 1, 0, 128, 3, Paths{"s1", "s2"}, true},
      {"budget used up before", 199'744, 200'001, 128, 200'000, Paths{}, true},
      {"part of the walk in detail", 4, 0, 128, 200'000, std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WalkLimits limits;
    limits.walk_records = c.walk_records;
    limits.final_records = c.final_records;
    limits.top_capacity = c.top_capacity;
    limits.summarized_min = 1;
    WalkRequest request = request_for({tree.root()});
    request.used_count = c.used_count;
    ScanState state;
    const Recorded run = run_walk(state, request, limits);

    EXPECT_TRUE(run.result.completed);
    EXPECT_TRUE(run.result.aggregated);
    const ScanEntry* root = run.result_of(tree.root());
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->size, measure_deep_tree(tree.root()).size);
    if (c.root_denied) {
      EXPECT_EQ(root->denied, kTreeHasPermissionBits);
    }

    // Every reported directory, summarized or not, carries its subtree's exact totals.
    bool summarized_seen = false;
    std::vector<std::string> summarized;
    for (const ScanEntry& e : run.records) {
      if (e.file || !e.done) continue;
      const auto expected = measure_deep_tree(e.path);
      EXPECT_EQ(e.size, expected.size) << e.path;
      EXPECT_EQ(e.al, expected.al) << e.path;
      if (e.summarized) {
        summarized_seen = true;
        summarized.push_back(relative_to(tree.root(), e.path));
        EXPECT_EQ(state.dir_sizes.at(key_of(e.path)).size, e.size);
        EXPECT_EQ(e.denied, kTreeHasPermissionBits && e.path.starts_with(tree.path("s4")));
      } else {
        EXPECT_FALSE(summarized_seen) << "summarized records come last";
      }
    }
    if (c.summarized) {
      EXPECT_EQ(summarized, *c.summarized);
    }
    if (c.top_capacity == 128 && c.final_records == 200'000 && c.used_count == 0) {
      // Nothing above the minimum is lost, so the results still add up.
      std::map<std::string, std::uint64_t> below;
      for (const ScanEntry& e : run.records) {
        if (e.done && (!e.summarized || run.result_of(e.parent) != nullptr)) {
          below[e.parent] += e.size;
        }
      }
      for (const ScanEntry* e : run.matching(is_result)) {
        EXPECT_EQ(e->size, below[e->path] + measure_deep_tree(e->path, 0).size) << e->path;
      }
    }
  }
}

TEST(Walker, TakesOverDirectoriesAnEarlierRootFinished) {
  TempTree tree;
  tree.file("a/f", 100);
  tree.file("g", 20);
  ScanState state;
  RootProgress inner(tree.path("a")), outer(tree.root());
  WalkRequest request = request_for({tree.path("a"), tree.root()}, {&inner, &outer});
  request.one_root_per_pass = true;
  const Recorded run = run_walk(state, request);

  EXPECT_TRUE(run.result.completed);
  EXPECT_EQ(run.matching([&](const ScanEntry& e) { return e.path == tree.path("a"); }).size(), 1u);
  EXPECT_EQ(run.result_of(tree.root())->size, measure_deep_tree(tree.root()).size);
  EXPECT_EQ(inner.bytes_scanned, measure_deep_tree(tree.path("a")).size);
  EXPECT_EQ(outer.bytes_scanned, measure_deep_tree(tree.root()).size);
  EXPECT_EQ(outer.files_visited, 1u);
  EXPECT_TRUE(inner.done);
  EXPECT_TRUE(outer.done);
}

TEST(Walker, MissingRootIsADeniedEmptyResult) {
  TempTree tree;
  ScanState state;
  RootProgress progress(tree.path("missing"));
  const Recorded run = run_walk(state, request_for({tree.path("missing")}, {&progress}));
  EXPECT_TRUE(run.result.completed);
  ASSERT_EQ(run.records.size(), 1u);
  EXPECT_TRUE(run.records[0].denied);
  EXPECT_EQ(run.records[0].size, 0u);
  EXPECT_EQ(run.records[0].parent, tree.root());
  EXPECT_TRUE(progress.started);
  EXPECT_TRUE(progress.done);
}

TEST(Walker, DoesNotEnterMountPoints) {
#ifdef _WIN32
  // There a volume mounted in a folder is a reparse point, never followed like any link.
  GTEST_SKIP() << "no volume mounted in a folder to walk: making one needs an administrator";
#endif
  const auto dev = platform::directory_info("/dev", false);
  const auto pts = platform::directory_info("/dev/pts", false);
  if (!dev || !pts || dev->volume == pts->volume) GTEST_SKIP() << "/dev/pts is no mount point";
  ScanState state;
  const Recorded run = run_walk(state, request_for({"/dev"}));
  ASSERT_NE(run.result_of("/dev"), nullptr);
  EXPECT_EQ(run.result_of("/dev")->parent, "/");
  EXPECT_FALSE(run.mentions("/dev/pts"));
}

TEST(Walker, ADirectoryMetByTwoRootsKeepsWhatItsFirstVisitFound) {
  // a/ holds a name of a multi-link file: its time cannot be trusted on the next scan,
  // whichever root reaches it first.
  TempTree tree;
  tree.file("a/orig", linked_size(3000));
  tree.hard_link("a/orig", "elsewhere");
  tree.file("b/f", 10);
  const std::string a = tree.path("a");
  ScanState state;
  for (const bool incremental : {false, true}) {
    SCOPED_TRACE(incremental ? "incremental" : "full");
    WalkRequest request = request_for({a, tree.root()});
    request.use_baseline = incremental;
    state.dir_sizes.clear();
    state.big_files.clear();
    state.file_identities.clear();
    const Recorded run = run_walk(state, request);
    ASSERT_TRUE(run.result.completed);
    ASSERT_EQ(run.result.new_baseline.count(key_of(a)), 1u);
    EXPECT_EQ(run.result.new_baseline.at(key_of(a)).mtime_ms, 0u);
    // An incremental walk lists the outer root anew and reports every child of it after
    // saying so, however the two roots' workers met a/, so the page keeps a/ in its picture.
    if (incremental) {
      const auto& records = run.records;
      const auto announced = std::find_if(records.begin(), records.end(), [&](const ScanEntry& e) {
        return e.path == tree.root() && !e.done;
      });
      ASSERT_NE(announced, records.end());
      EXPECT_TRUE(std::any_of(announced, records.end(),
                              [&](const ScanEntry& e) { return e.path == a && e.done; }));
    }
    state.baseline = std::make_shared<const BaselineTable>(run.result.new_baseline);
  }
}

TEST(Walker, VolumeRootHasNoParent) {
  // The root is taken over from a baseline at its current time, so nothing below is listed.
  const std::string top = testing::volume_root_of(std::filesystem::temp_directory_path().string());
  const auto info = platform::directory_info(top, false);
  ASSERT_TRUE(info);
  ScanState state;
  state.baseline = std::make_shared<const BaselineTable>(
      BaselineTable{{key_of(top), BaselineRow{7, 7, info->mtime_ms}}});
  WalkRequest request = request_for({top});
  request.use_baseline = true;
  const Recorded run = run_walk(state, request);
  const ScanEntry* root = run.result_of(top);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->parent, "");
  EXPECT_EQ(root->name, top);
  EXPECT_EQ(root->size, 7u);
}

TEST(Walker, GoesOnWithTheThreadsItGetsWhenTheSystemRefusesSome) {
  TempTree tree;
  for (int i = 0; i < 200; ++i)
    tree.file("d" + std::to_string(i % 20) + "/f" + std::to_string(i), i);
  const auto expected = measure_deep_tree(tree.root());
  for (const int refused : {1, 3, 4}) {
    SCOPED_TRACE(refused);
    WalkPolicy policy = quick();
    policy.workers = 4;
    ScanState state;
    fail_next_thread_starts_for_testing(refused);
    const Recorded run = run_walk(state, request_for({tree.root()}), {}, policy);
    fail_next_thread_starts_for_testing(0);
    EXPECT_TRUE(run.result.completed);
    ASSERT_NE(run.result_of(tree.root()), nullptr);
    EXPECT_EQ(run.result_of(tree.root())->size, expected.size);
    EXPECT_EQ(run.result.new_baseline.size(), expected.directories);
  }
}

TEST(Walker, PacedWalkInBackgroundGivesTheSameTotals) {
  TempTree tree;
  for (int i = 0; i < 40; ++i) tree.file("d" + std::to_string(i % 4) + "/f" + std::to_string(i), i);
  ScanState state;
  const Recorded run = run_walk(state, request_for({tree.root()}), {}, WalkPolicy{});
  EXPECT_TRUE(run.result.completed);
  EXPECT_EQ(run.result_of(tree.root())->size, measure_deep_tree(tree.root()).size);
}

}  // namespace
}  // namespace vastmere::scan
