// How long the system's tasks have waited for a processor and for the disk: the kernel's
// pressure-stall totals, which let a long scan tell whether other work is held up.
#pragma once

#include <cstdint>
#include <optional>

namespace vastmere::platform {

// Microseconds, since an arbitrary start, during which at least one task was ready to run
// but waited for a processor (cpu) or waited for the disk (io). Only differences between
// two readings mean anything.
struct StallTotals {
  std::uint64_t cpu_us = 0;
  std::uint64_t io_us = 0;
};

// Nothing where the system offers no such figures (an older kernel, one that has them
// switched off, another operating system).
std::optional<StallTotals> read_stall_totals();

}  // namespace vastmere::platform
