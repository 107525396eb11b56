// Times the AI channel's tree answers on a table of about 200 000 directories shaped like a
// real disk: a few very wide directories (caches, package stores), a deep project tree
// down to 8 levels, and large files in some directories. Bench only; no test asserts a time.
//
// usage: channel_tree_bench [directories]
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "aichannel/tree_listing.h"
#include "app/scan_tables.h"
#include "core/json.h"
#include "scan/scan_state.h"

namespace {

using Clock = std::chrono::steady_clock;
using vastmere::scan::ScanState;

constexpr std::uint64_t kMiB = 1024 * 1024;

double milliseconds_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

class TreeMaker {
 public:
  TreeMaker(ScanState& state, std::size_t target) : state_(state), target_(target) {}

  void make() {
    const std::size_t root = add("/", none);
    const std::size_t home = add("/home", root);
    const std::size_t user = add("/home/user", home);
    const std::size_t var = add("/var", root);
    const std::size_t usr = add("/usr", root);
    // The wide ones: tens of thousands of entries in one directory.
    wide(add("/var/cache/apt-archives", add("/var/cache", var)), target_ / 7, 0);
    wide(add("/home/user/.cache/thumbnails", add("/home/user/.cache", user)), target_ / 10, 0);
    wide(add("/usr/share/doc", add("/usr/share", usr)), target_ / 25, 2);
    wide(add("/home/user/src/app/node_modules",
             add("/home/user/src/app", add("/home/user/src", user))),
         target_ / 40, 3);
    // The rest: project trees of random shape, down to depth 8 below the root.
    const std::size_t projects = add("/home/user/projects", user);
    for (int i = 0; paths_.size() < target_; ++i) {
      deep(add("/home/user/projects/p-" + std::to_string(i), projects), 4);
    }
    publish();
  }

 private:
  static constexpr std::size_t none = static_cast<std::size_t>(-1);

  std::size_t add(std::string path, std::size_t parent) {
    paths_.push_back(std::move(path));
    parents_.push_back(parent);
    own_.push_back(std::uniform_int_distribution<std::uint64_t>(4096, 64 * kMiB)(random_));
    return paths_.size() - 1;
  }

  std::string name() {
    static const char* const words[] = {"lib",  "src",       "data", "cache",
                                        "v1.2", "build-out", "test", "doc",
                                        "img",  "a b",       "x_y",  "\xc3\xa9t\xc3\xa9"};
    std::uniform_int_distribution<std::size_t> pick(0, std::size(words) - 1);
    return std::string(words[pick(random_)]) + std::to_string(counter_++);
  }

  void wide(std::size_t parent, std::size_t count, int below) {
    for (std::size_t i = 0; i < count && paths_.size() < target_; ++i) {
      const std::size_t child = add(paths_[parent] + "/" + name(), parent);
      for (int j = 0; j < below && paths_.size() < target_; ++j) {
        add(paths_[child] + "/" + name(), child);
      }
    }
  }

  void deep(std::size_t parent, int level) {
    if (level >= 8) return;
    static const int branching[] = {0, 0, 1, 2, 3, 4, 6, 9};
    const int count =
        branching[std::uniform_int_distribution<std::size_t>(0, std::size(branching) - 1)(random_)];
    for (int i = 0; i < count && paths_.size() < target_; ++i) {
      deep(add(paths_[parent] + "/" + name(), parent), level + 1);
    }
  }

  void publish() {
    std::vector<std::uint64_t> total = own_;
    for (std::size_t i = paths_.size(); i-- > 1;) total[parents_[i]] += total[i];
    std::uniform_int_distribution<int> percent(0, 99);
    std::uniform_int_distribution<std::uint64_t> big(50 * kMiB, 8192 * kMiB);
    for (std::size_t i = 0; i < paths_.size(); ++i) {
      state_.dir_sizes[paths_[i]] = {total[i], total[i] / 2};
      if (percent(random_) < 5) {
        auto& files = state_.big_files[paths_[i]];
        for (int f = 0, n = 1 + percent(random_) % 5; f < n; ++f) {
          const std::uint64_t size = big(random_);
          files.push_back({"File-" + std::to_string(f) + ".bin", size, size});
        }
      }
    }
    ++state_.dir_sizes_generation;
  }

  ScanState& state_;
  const std::size_t target_;
  std::mt19937_64 random_{20240611};
  std::uint64_t counter_ = 0;
  std::vector<std::string> paths_;
  std::vector<std::size_t> parents_;
  std::vector<std::uint64_t> own_;
};

// Runs `work` under the tables' locks 20 times; the median in milliseconds and the
// size of what the last run gave.
std::pair<double, std::size_t> median_of_runs(
    ScanState& state,
    const std::function<std::size_t(const vastmere::aichannel::DirectoryTables&)>& work) {
  std::vector<double> times;
  std::size_t bytes = 0;
  for (int run = 0; run < 20; ++run) {
    const auto start = Clock::now();
    vastmere::read_scan_tables(
        state, [&](const vastmere::aichannel::DirectoryTables& tables) { bytes = work(tables); });
    times.push_back(milliseconds_since(start));
  }
  std::sort(times.begin(), times.end());
  return {(times[9] + times[10]) / 2, bytes};
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t target = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 200000;
  ScanState state;
  TreeMaker(state, target).make();
  std::size_t file_count = 0;
  for (const auto& [key, files] : state.big_files) file_count += files.size();
  std::printf("%zu directories, %zu large files in %zu directories\n", state.dir_sizes.size(),
              file_count, state.big_files.size());

  const auto first = Clock::now();
  vastmere::read_scan_tables(state, [](const vastmere::aichannel::DirectoryTables&) {});
  std::printf("first read (index build): %.1f ms\n", milliseconds_since(first));
  {
    std::vector<double> times;
    for (int run = 0; run < 5; ++run) {
      {
        std::lock_guard lock(state.dir_sizes_mutex);
        ++state.dir_sizes_generation;
      }
      const auto start = Clock::now();
      vastmere::read_scan_tables(state, [](const vastmere::aichannel::DirectoryTables&) {});
      times.push_back(milliseconds_since(start));
    }
    std::sort(times.begin(), times.end());
    std::printf("read after a change (index rebuild), median of 5: %.1f ms\n", times[2]);
  }

  using vastmere::aichannel::TreeQuery;
  const struct {
    const char* what;
    TreeQuery query;
    bool flat;
  } cases[] = {
      {"JSON depth 3 min 0", {.path = "/", .depth = 3, .min_size = 0}, false},
      {"JSON depth 3 min 100 MB", {.path = "/", .depth = 3, .min_size = 100 * kMiB}, false},
      {"JSON depth 8 min 0", {.path = "/", .depth = 8, .min_size = 0}, false},
      {"JSON wide dir depth 1",
       {.path = "/var/cache/apt-archives", .depth = 1, .min_size = 0},
       false},
      {"JSON projects depth 3", {.path = "/home/user/projects", .depth = 3, .min_size = 0}, false},
      {"flat depth 8 min 0 max 2000",
       {.path = "/", .depth = 8, .min_size = 0, .max_lines = 2000},
       true},
      {"flat depth 3 min 0 max 2000",
       {.path = "/", .depth = 3, .min_size = 0, .max_lines = 2000},
       true},
  };
  for (const auto& c : cases) {
    const auto [ms, bytes] =
        median_of_runs(state, [&](const vastmere::aichannel::DirectoryTables& tables) {
          if (c.flat) return vastmere::aichannel::flat_listing(tables, c.query).size();
          return vastmere::to_json_text(vastmere::aichannel::tree_reply(tables, c.query)).size();
        });
    std::printf("%-28s median %7.2f ms  (%zu bytes)\n", c.what, ms, bytes);
  }
  return 0;
}
