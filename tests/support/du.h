// GNU du as the oracle for a tree's totals: `du -sxb` (apparent bytes) and `du -sxB1`
// (allocated bytes). Run as root, du would read what the walker, under the permission
// checks of tests/support/capabilities.h, cannot: it is then started without the
// capabilities that bypass them. Test code: it may use the system directly.
// Windows has no du: there the totals are the tree's own measure by Windows' rules
// (measure_tree in temp_tree.h).
#pragma once

#ifdef _WIN32
#include "support/temp_tree.h"
#else
#include <unistd.h>
#endif

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

namespace vastmere::testing {

struct DuTotals {
  std::uint64_t bytes = 0;      // du -sxb
  std::uint64_t allocated = 0;  // du -sxB1
};

#ifndef _WIN32
namespace detail {

// The first number du prints for `path` with `unit` ("-b" or "-B1"); none when it prints
// none. du's complaints about unreadable entries go to /dev/null, like its exit status.
inline std::optional<std::uint64_t> du_number(const std::string& path, const char* unit) {
  std::string command = ::geteuid() == 0 ? "setpriv --inh-caps=-dac_override,-dac_read_search "
                                           "--bounding-set=-dac_override,-dac_read_search "
                                         : "";
  std::string quoted = "'";
  for (const char c : path) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  quoted += "'";
  command += "du -sx " + std::string(unit) + " -- " + quoted + " 2>/dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  unsigned long long value = 0;
  const bool read = std::fscanf(pipe, "%llu", &value) == 1;
  ::pclose(pipe);
  if (!read) return std::nullopt;
  return static_cast<std::uint64_t>(value);
}

}  // namespace detail
#endif

// Both of du's totals for `path`, or none when du could not be run.
inline std::optional<DuTotals> du_totals(const std::string& path) {
#ifdef _WIN32
  const TreeTotals measured = measure_tree(path);
  if (measured.directories == 0) return std::nullopt;
  return DuTotals{measured.size, measured.al};
#else
  const auto bytes = detail::du_number(path, "-b");
  const auto allocated = detail::du_number(path, "-B1");
  if (!bytes || !allocated) return std::nullopt;
  return DuTotals{*bytes, *allocated};
#endif
}

}  // namespace vastmere::testing
