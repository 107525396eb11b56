// The system-call floor of a walk: what any walker that lists every directory and reads
// every entry's metadata must spend, and nothing more. Two threads share a queue of
// directory paths; each opens a directory, reads it with getdents64 and calls fstatat on
// every entry, and queues the subdirectories on the same device. No records, no tables,
// no hard-link bookkeeping: the totals it prints count every link of a file.
//
// usage: floor_walk [--threads N] ROOT
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Dirent64 {
  std::uint64_t d_ino;
  std::int64_t d_off;
  unsigned short d_reclen;
  unsigned char d_type;
  char d_name[1];
};

struct Totals {
  std::uint64_t bytes = 0;
  std::uint64_t blocks = 0;
  std::uint64_t entries = 0;
  std::uint64_t directories = 0;
};

class Floor {
 public:
  Floor(std::string root, dev_t device) : device_(device) { queue_.push_back(std::move(root)); }

  void work(Totals& totals) {
    constexpr std::size_t kBuffer = 32 * 1024;
    auto buffer = std::make_unique<char[]>(kBuffer);
    std::vector<std::string> found;
    for (;;) {
      std::string path;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return !queue_.empty() || busy_ == 0; });
        if (queue_.empty()) return;
        path = std::move(queue_.back());
        queue_.pop_back();
        ++busy_;
      }
      ++totals.directories;
      const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd >= 0) {
        for (;;) {
          const long n = ::syscall(SYS_getdents64, fd, buffer.get(), kBuffer);
          if (n <= 0) break;
          for (long at = 0; at < n;) {
            const auto* entry = reinterpret_cast<const Dirent64*>(buffer.get() + at);
            at += entry->d_reclen;
            const char* name = entry->d_name;
            if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) {
              continue;
            }
            struct stat st;
            if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            ++totals.entries;
            totals.bytes += static_cast<std::uint64_t>(st.st_size);
            totals.blocks += static_cast<std::uint64_t>(st.st_blocks);
            if (S_ISDIR(st.st_mode) && st.st_dev == device_) found.push_back(path + "/" + name);
          }
        }
        ::close(fd);
      }
      std::lock_guard lock(mutex_);
      --busy_;
      for (std::string& sub : found) queue_.push_back(std::move(sub));
      found.clear();
      wake_.notify_all();
    }
  }

 private:
  const dev_t device_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::string> queue_;  // guarded by mutex_
  unsigned busy_ = 0;              // guarded by mutex_
};

}  // namespace

int main(int argc, char** argv) {
  unsigned threads = 2;
  std::string root;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--threads" && i + 1 < argc) {
      threads = static_cast<unsigned>(std::atoi(argv[++i]));
    } else {
      root = arg;
    }
  }
  struct stat st;
  if (root.empty() || threads == 0 || ::stat(root.c_str(), &st) != 0) {
    std::fprintf(stderr, "usage: floor_walk [--threads N] ROOT\n");
    return 2;
  }
  Floor floor(root, st.st_dev);
  std::vector<Totals> totals(threads);
  std::vector<std::thread> pool;
  for (unsigned i = 0; i < threads; ++i) pool.emplace_back([&, i] { floor.work(totals[i]); });
  for (std::thread& thread : pool) thread.join();
  Totals sum;
  for (const Totals& t : totals) {
    sum.bytes += t.bytes;
    sum.blocks += t.blocks;
    sum.entries += t.entries;
    sum.directories += t.directories;
  }
  std::printf(
      "floor: %llu directories, %llu entries, %llu bytes, %llu allocated (links counted each)\n",
      static_cast<unsigned long long>(sum.directories),
      static_cast<unsigned long long>(sum.entries), static_cast<unsigned long long>(sum.bytes),
      static_cast<unsigned long long>(sum.blocks * 512));
  return 0;
}
