#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/pressure_text.h"
#include "platform/pressure.h"

namespace vastmere::platform {
namespace {

// Reads one pressure file with a single small read: the kernel produces it whole, and a
// reader that polls it several times a second should not cost more than that.
std::optional<std::uint64_t> read_some_total(const char* path) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char buffer[256];
  ssize_t n;
  do {
    n = ::read(fd, buffer, sizeof buffer);
  } while (n < 0 && errno == EINTR);
  ::close(fd);
  // A kernel built with the figures but booted without them refuses the read.
  if (n <= 0) return std::nullopt;
  return parse_some_stall_total(std::string_view(buffer, static_cast<std::size_t>(n)));
}

}  // namespace

std::optional<StallTotals> read_stall_totals() {
  const auto cpu = read_some_total("/proc/pressure/cpu");
  if (!cpu) return std::nullopt;
  const auto io = read_some_total("/proc/pressure/io");
  if (!io) return std::nullopt;
  return StallTotals{*cpu, *io};
}

}  // namespace vastmere::platform
