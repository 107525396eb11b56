// Second file systems for tests that cross volumes. A migration refuses a file system kept
// in memory, so its tests need one that holds data as a disk does: an ext4 image of the
// test process's own, loop-mounted once when the process runs as root and unmounted when it
// ends. Where that cannot be had, /dev/shm (a tmpfs on any Linux) still serves tests that
// only need another file system. Test code: it may use the system directly.
#pragma once

#include <sys/mount.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/system.h"

namespace vastmere::testing {

// An ext4 image mounted through a loop device; empty path() when that failed.
class LoopDisk {
 public:
  explicit LoopDisk(const std::string& size = "1G") {
    if (::geteuid() != 0) return;
    const std::string base =
        (std::filesystem::temp_directory_path() / ("vastmere-disk-" + platform::random_hex(6)))
            .string();
    image_ = base + ".img";
    const std::string at = base + ".mnt";
    std::filesystem::create_directories(at);
    const std::string make = "truncate -s " + size + " '" + image_ + "' && mkfs.ext4 -q -F '" +
                             image_ + "' >/dev/null 2>&1 && mount -o loop '" + image_ + "' '" + at +
                             "' 2>/dev/null";
    if (std::system(make.c_str()) == 0) {
      path_ = at;
      owner_ = ::getpid();
    } else {
      std::error_code ignored;
      std::filesystem::remove(at, ignored);
      std::filesystem::remove(image_, ignored);
    }
  }
  LoopDisk(const LoopDisk&) = delete;
  LoopDisk& operator=(const LoopDisk&) = delete;
  ~LoopDisk() {
    // A forked child that ends normally must not take its parent's disk away.
    if (path_.empty() || ::getpid() != owner_) return;
    ::umount2(path_.c_str(), MNT_DETACH);
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
    std::filesystem::remove(image_, ignored);
  }
  const std::string& path() const { return path_; }

 private:
  std::string image_;
  std::string path_;
  pid_t owner_ = 0;
};

// The process's shared second disk, mounted on first use.
inline const std::string& second_disk() {
  static const LoopDisk disk;
  return disk.path();
}

// A fresh directory on another file system than the temporary directory's: on the second
// disk when there is one, else on /dev/shm.
class OtherVolumeDir {
 public:
  OtherVolumeDir()
      : on_disk_(!second_disk().empty()),
        path_((on_disk_ ? second_disk() : std::string("/dev/shm")) + "/vastmere-other-" +
              platform::random_hex(6)) {
    std::filesystem::create_directories(path_);
  }
  OtherVolumeDir(const OtherVolumeDir&) = delete;
  OtherVolumeDir& operator=(const OtherVolumeDir&) = delete;
  ~OtherVolumeDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }
  // Whether it lies on a disk-like file system, where a migration may go.
  bool on_disk() const { return on_disk_; }

 private:
  bool on_disk_;
  std::string path_;
};

// Skips a test that migrates when no disk-like second file system could be had.
#define SKIP_WITHOUT_SECOND_DISK(other)                                                     \
  if (!(other).on_disk())                                                                   \
  GTEST_SKIP() << "no second disk: mounting an ext4 image needs root; a migration refuses " \
                  "a file system kept in memory"

// A tmpfs of the test's own, unmounted at the end (before its tree goes).
class TmpfsMount {
 public:
  TmpfsMount(const std::string& at, const std::string& options) : at_(at) {
    std::filesystem::create_directories(at);
    mounted_ = ::mount("vastmere-test", at.c_str(), "tmpfs", 0, options.c_str()) == 0;
  }
  TmpfsMount(const TmpfsMount&) = delete;
  TmpfsMount& operator=(const TmpfsMount&) = delete;
  ~TmpfsMount() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }

 private:
  std::string at_;
  bool mounted_ = false;
};

}  // namespace vastmere::testing
