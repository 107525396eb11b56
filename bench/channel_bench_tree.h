// The table both channel benches read: about 200 000 directories shaped like a real disk,
// with a few very wide directories (caches, package stores), a deep project tree down to 8
// levels, and large files in some directories. The same count gives the same table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "scan/scan_state.h"

namespace vastmere::bench {

inline constexpr std::uint64_t kMiB = 1024 * 1024;

class TreeMaker {
 public:
  TreeMaker(scan::ScanState& state, std::size_t target) : state_(state), target_(target) {}

  // Fills dir_sizes and big_files; the caller holds no lock and nothing else reads yet.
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

  scan::ScanState& state_;
  const std::size_t target_;
  std::mt19937_64 random_{20240611};
  std::uint64_t counter_ = 0;
  std::vector<std::string> paths_;
  std::vector<std::size_t> parents_;
  std::vector<std::uint64_t> own_;
};

}  // namespace vastmere::bench
