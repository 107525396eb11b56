// Times the AI channel's tree answers in process, without the socket, on the table of
// channel_bench_tree.h (about 200 000 directories). Bench only; no test asserts a time.
//
// usage: channel_tree_bench [directories]
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "aichannel/tree_listing.h"
#include "app/scan_tables.h"
#include "channel_bench_tree.h"
#include "core/json.h"
#include "scan/scan_state.h"

namespace {

using Clock = std::chrono::steady_clock;
using vastmere::bench::kMiB;
using vastmere::scan::ScanState;

// Steady clock, so a change of the wall clock during a run cannot skew a time.
double milliseconds_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Runs `work` under the tables' locks 20 times; the median in milliseconds and the
// size of what the last run gave.
std::pair<double, std::size_t> median_of_runs(
    ScanState& state,
    const std::function<std::size_t(const vastmere::aichannel::DirectoryTables&)>& work) {
  std::vector<double> times;
  std::size_t bytes = 0;
  for (int run = 0; run < 20; ++run) {
    const auto start = Clock::now();
    // The timed span covers taking the locks and whatever read_scan_tables does before it calls
    // back, not only `work`.
    vastmere::read_scan_tables(
        state, [&](const vastmere::aichannel::DirectoryTables& tables) { bytes = work(tables); });
    times.push_back(milliseconds_since(start));
  }
  std::sort(times.begin(), times.end());
  // With 20 sorted times the median is the mean of indices 9 and 10, the 10th and 11th; a
  // different run count in the loop above needs other indices here.
  return {(times[9] + times[10]) / 2, bytes};
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t target = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 200000;
  ScanState state;
  vastmere::bench::TreeMaker(state, target).make();
  std::size_t file_count = 0;
  // Sums the files over every directory, since big_files holds a list per directory path.
  for (const auto& [key, files] : state.big_files) file_count += files.size();
  std::printf("%zu directories, %zu large files in %zu directories\n", state.dir_sizes.size(),
              file_count, state.big_files.size());

  const auto first = Clock::now();
  // The callback does nothing, so the time is only what read_scan_tables spends before handing
  // over the tables, which the output calls the index build.
  vastmere::read_scan_tables(state, [](const vastmere::aichannel::DirectoryTables&) {});
  std::printf("first read (index build): %.1f ms\n", milliseconds_since(first));
  {
    std::vector<double> times;
    for (int run = 0; run < 5; ++run) {
      {
        // Raising the generation under dir_sizes_mutex marks the table as changed, so each of the
        // five reads below meets a table it has not seen yet.
        std::lock_guard lock(state.dir_sizes_mutex);
        ++state.dir_sizes_generation;
      }
      const auto start = Clock::now();
      vastmere::read_scan_tables(state, [](const vastmere::aichannel::DirectoryTables&) {});
      times.push_back(milliseconds_since(start));
    }
    std::sort(times.begin(), times.end());
    // Five sorted times: index 2 is the median.
    std::printf("read after a change (index rebuild), median of 5: %.1f ms\n", times[2]);
  }

  using vastmere::aichannel::TreeQuery;
  const struct {
    const char* what;
    TreeQuery query;
    // Chooses the output form: flat_listing when set, otherwise tree_reply turned into JSON text.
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
          // Both branches give a size_t, so the lambda has one return type, and the printed bytes
          // are the size of the flat listing or the length of the JSON text.
          if (c.flat) return vastmere::aichannel::flat_listing(tables, c.query).size();
          return vastmere::to_json_text(vastmere::aichannel::tree_reply(tables, c.query)).size();
        });
    std::printf("%-28s median %7.2f ms  (%zu bytes)\n", c.what, ms, bytes);
  }
  return 0;
}
