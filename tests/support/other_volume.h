// Second file systems for tests that cross volumes: a directory on /dev/shm (a tmpfs on
// any Linux), and tmpfs mounts of a test's own where the system lets it mount. Test code:
// it may use the system directly.
#pragma once

#include <sys/mount.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "platform/system.h"

namespace vastmere::testing {

// A directory on /dev/shm: a file system other than the temporary directory's.
class OtherVolumeDir {
 public:
  OtherVolumeDir() : path_("/dev/shm/vastmere-other-" + platform::random_hex(6)) {
    std::filesystem::create_directories(path_);
  }
  OtherVolumeDir(const OtherVolumeDir&) = delete;
  OtherVolumeDir& operator=(const OtherVolumeDir&) = delete;
  ~OtherVolumeDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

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
