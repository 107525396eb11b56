// Limits of the test's own process for one scope. Windows has no limit of open handles to
// lower (kHasDescriptorLimit): the guard does nothing there. Test code: it may use the
// system directly.
#pragma once

#ifndef _WIN32
#include <sys/resource.h>
#endif

#include <algorithm>
#include <cstdint>

namespace vastmere::testing {

#ifdef _WIN32
inline constexpr bool kHasDescriptorLimit = false;

class DescriptorLimit {
 public:
  explicit DescriptorLimit(std::uint64_t) {}
  DescriptorLimit(const DescriptorLimit&) = delete;
  DescriptorLimit& operator=(const DescriptorLimit&) = delete;
};
#else
inline constexpr bool kHasDescriptorLimit = true;

// Lowers the soft limit of open descriptors for one scope.
class DescriptorLimit {
 public:
  explicit DescriptorLimit(std::uint64_t soft) {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit lowered = saved_;
    lowered.rlim_cur = std::min<rlim_t>(soft, saved_.rlim_max);
    ::setrlimit(RLIMIT_NOFILE, &lowered);
  }
  DescriptorLimit(const DescriptorLimit&) = delete;
  DescriptorLimit& operator=(const DescriptorLimit&) = delete;
  ~DescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }

 private:
  rlimit saved_{};
};
#endif

}  // namespace vastmere::testing
