// A bind mount for tests: `from` seen again at `at` for as long as the object lives;
// mounted() is false where this process may not mount.
#pragma once

#include <sys/mount.h>

#include <filesystem>

namespace vastmere::testing {

class BindMount {
 public:
  BindMount(const std::filesystem::path& from, const std::filesystem::path& at) : at_(at) {
    std::filesystem::create_directories(at);
    mounted_ = ::mount(from.c_str(), at.c_str(), nullptr, MS_BIND, nullptr) == 0;
  }
  BindMount(const BindMount&) = delete;
  BindMount& operator=(const BindMount&) = delete;
  ~BindMount() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }

 private:
  std::filesystem::path at_;
  bool mounted_ = false;
};

}  // namespace vastmere::testing
