// Lets a test running as root meet permission checks like an ordinary user: drops the
// capabilities that bypass them (CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH) from the calling
// thread's effective set until the guard ends. Capabilities are per thread on Linux and
// threads started meanwhile inherit the reduced set, so a walker's workers are affected
// too. Raw capget/capset: no libcap needed. Test code: it may use the system directly.
// Windows has no such capabilities: its access checks always hold, and the guard does
// nothing there.
#pragma once

#ifndef _WIN32
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include <cstring>

namespace vastmere::testing {

#ifdef _WIN32
class PermissionChecksEnforced {
 public:
  PermissionChecksEnforced() = default;
  PermissionChecksEnforced(const PermissionChecksEnforced&) = delete;
  PermissionChecksEnforced& operator=(const PermissionChecksEnforced&) = delete;
  bool enforced() const { return true; }
};
#else

class PermissionChecksEnforced {
 public:
  PermissionChecksEnforced() {
    header_.version = _LINUX_CAPABILITY_VERSION_3;
    header_.pid = 0;  // the calling thread
    read_ = ::syscall(SYS_capget, &header_, saved_) == 0;
    if (!read_) return;
    __user_cap_data_struct reduced[_LINUX_CAPABILITY_U32S_3];
    std::memcpy(reduced, saved_, sizeof reduced);
    reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    active_ = ::syscall(SYS_capset, &header_, reduced) == 0;
  }
  PermissionChecksEnforced(const PermissionChecksEnforced&) = delete;
  PermissionChecksEnforced& operator=(const PermissionChecksEnforced&) = delete;
  ~PermissionChecksEnforced() {
    if (active_) ::syscall(SYS_capset, &header_, saved_);
  }

  // True when permission checks now hold for this thread: the capabilities were dropped,
  // or the process never had them.
  bool enforced() const {
    return active_ || (read_ && (saved_[0].effective &
                                 ((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH))) == 0);
  }

 private:
  __user_cap_header_struct header_{};
  __user_cap_data_struct saved_[_LINUX_CAPABILITY_U32S_3]{};
  bool read_ = false;
  bool active_ = false;
};
#endif

}  // namespace vastmere::testing
