// Walks the given roots once, the way a scan does, and prints the totals, the time and what
// the result tables cost. Bench only: it measures the walker without the session around
// it. Every heap allocation is counted so the tables' share can be stated per directory.
//
// usage: walk_bench [--paced] [--workers N] ROOT...
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <new>
#include <string>
#include <vector>

#include "scan/walker.h"

namespace {

// Counted only while the tables are taken apart: during the walk the shared counters would
// cost the workers more than the allocations themselves. Every block carries its size, so
// the difference across the teardown is exact either way.
std::atomic<bool> counting{false};
std::atomic<std::int64_t> live_bytes{0};
std::atomic<std::int64_t> live_blocks{0};
constexpr std::size_t kHeader = 16;  // keeps the caller's block 16-byte aligned

long status_kib(const char* field) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::string(field).size());
  }
  return -1;
}

}  // namespace

void* operator new(std::size_t size) {
  auto* block = static_cast<char*>(std::malloc(size + kHeader));
  if (block == nullptr) throw std::bad_alloc();
  *reinterpret_cast<std::size_t*>(block) = size;
  if (counting.load(std::memory_order_relaxed)) {
    live_bytes.fetch_add(static_cast<std::int64_t>(size), std::memory_order_relaxed);
    live_blocks.fetch_add(1, std::memory_order_relaxed);
  }
  return block + kHeader;
}
void operator delete(void* pointer) noexcept {
  if (pointer == nullptr) return;
  char* block = static_cast<char*>(pointer) - kHeader;
  if (counting.load(std::memory_order_relaxed)) {
    live_bytes.fetch_sub(static_cast<std::int64_t>(*reinterpret_cast<std::size_t*>(block)),
                         std::memory_order_relaxed);
    live_blocks.fetch_sub(1, std::memory_order_relaxed);
  }
  std::free(block);
}
void operator delete(void* pointer, std::size_t) noexcept { operator delete(pointer); }

int main(int argc, char** argv) {
  using namespace vastmere::scan;
  WalkPolicy policy;
  policy.paced = false;
  policy.background = false;
  WalkRequest request;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--paced") {
      policy.paced = true;
      policy.background = true;
    } else if (arg == "--workers" && i + 1 < argc) {
      policy.workers = static_cast<unsigned>(std::atoi(argv[++i]));
    } else {
      request.roots.push_back(arg);
    }
  }
  if (request.roots.empty()) {
    std::fprintf(stderr, "usage: walk_bench [--paced] [--workers N] ROOT...\n");
    return 2;
  }

  static ScanState state;
  std::vector<RootProgress*> progress;
  ScanProgress scan_progress(request.roots);
  for (RootProgress& root : scan_progress.roots()) progress.push_back(&root);
  request.root_progress = progress;
  std::atomic<std::uint64_t> records{0};
  std::uint64_t root_size = 0, root_al = 0;
  const RecordSink sink = [&](std::vector<ScanEntry>&& batch) {
    records += batch.size();
    for (const ScanEntry& e : batch) {
      if (e.done && !e.file && !e.summarized && e.path == request.roots.front()) {
        root_size = e.size;
        root_al = e.al;
      }
    }
  };

  const auto start = std::chrono::steady_clock::now();
  WalkResult result = walk(state, request, sink, policy);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  // What the two tables kept per directory cost: the heap they free when emptied.
  counting = true;
  const std::size_t directories = state.dir_sizes.size();
  const std::int64_t before = live_bytes.load(), blocks_before = live_blocks.load();
  { decltype(state.dir_sizes)().swap(state.dir_sizes); }
  const std::int64_t dir_sizes_bytes = before - live_bytes.load();
  const std::int64_t dir_sizes_blocks = blocks_before - live_blocks.load();
  const std::size_t baseline_rows = result.new_baseline.size();
  const std::int64_t before_baseline = live_bytes.load(), blocks_before_baseline = live_blocks;
  { BaselineTable().swap(result.new_baseline); }
  const std::int64_t baseline_bytes = before_baseline - live_bytes.load();
  const std::int64_t baseline_blocks = blocks_before_baseline - live_blocks.load();
  // glibc adds 8 bytes to a block and rounds it up to 16.
  const auto with_overhead = [](std::int64_t bytes, std::int64_t blocks) {
    return static_cast<double>(bytes + blocks * 16);
  };

  const RootProgress& first = scan_progress.roots().front();
  std::printf(
      "%s walk of %zu root(s): %.3f s, %s\n"
      "  size %llu, allocated %llu (root record %llu / %llu)\n"
      "  files %llu, directories %llu, records %llu, reused %llu, aggregated %s\n"
      "  dir_sizes: %zu entries, %.0f bytes each; new baseline: %zu rows, %.0f bytes each\n"
      "  peak resident set %ld KiB\n",
      policy.paced ? "paced" : "unpaced", request.roots.size(), seconds,
      result.completed ? "completed" : "not completed",
      static_cast<unsigned long long>(first.bytes_scanned.load()),
      static_cast<unsigned long long>(first.allocated_bytes.load()),
      static_cast<unsigned long long>(root_size), static_cast<unsigned long long>(root_al),
      static_cast<unsigned long long>(first.files_visited.load()),
      static_cast<unsigned long long>(first.directories_visited.load()),
      static_cast<unsigned long long>(records.load()),
      static_cast<unsigned long long>(result.reused), result.aggregated ? "yes" : "no", directories,
      directories ? with_overhead(dir_sizes_bytes, dir_sizes_blocks) / directories : 0.0,
      baseline_rows,
      baseline_rows ? with_overhead(baseline_bytes, baseline_blocks) / baseline_rows : 0.0,
      status_kib("VmHWM:"));
  return result.completed ? 0 : 1;
}
