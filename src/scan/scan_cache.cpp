#include "scan/scan_cache.h"

#include <mutex>
#include <string>
#include <string_view>

#include "core/data_dir.h"
#include "platform/file_system.h"
#include "platform/path_style.h"
#include "platform/state_files.h"

namespace vastmere::scan {
namespace {

constexpr const char* kCurrentName = "scan-cache.json";
constexpr const char* kPreviousName = "scan-cache.prev.json";
constexpr const char* kTooLarge = "扫描缓存过大";

// Two writes from the pool must not interleave their rotations, or prev would not hold
// the write before the latest.
std::mutex write_mutex;

std::string file_in(const std::string& directory, const char* name) {
  return directory + platform::native_path_style().separator() + name;
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    const unsigned char lead = *p;
    if (lead < 0x80) {
      ++p;
      continue;
    }
    std::size_t len = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      len = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      len = 3;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      len = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    if (static_cast<std::size_t>(end - p) < len) return false;
    if (p[1] < low || p[1] > high) return false;
    for (std::size_t i = 2; i < len; ++i) {
      if ((p[i] & 0xC0) != 0x80) return false;
    }
    p += len;
  }
  return true;
}

Reply read_cache(const std::string& which) {
  auto directory = data_directory();
  if (!directory) return Reply::error(directory.error());
  const std::string path = file_in(*directory, which == "prev" ? kPreviousName : kCurrentName);
  auto text = platform::read_file(path, kScanCacheMaxBytes);
  if (!text) {
    std::string reason = text.error();
    if (auto info = platform::entry_info(path); info && info->size > kScanCacheMaxBytes) {
      reason = kTooLarge;
    }
    return Reply::error("读取缓存失败：" + reason);
  }
  if (!text->has_value()) return Reply::ok(nullptr);
  if (!is_valid_utf8(**text)) return Reply::error("读取缓存失败：the file is not valid UTF-8");
  return Reply::ok(Json(std::move(**text)));
}

Reply write_cache(const std::string& text) {
  if (text.size() > kScanCacheMaxBytes) return Reply::error(kTooLarge);
  auto directory = data_directory();
  if (!directory) return Reply::error(directory.error());
  const std::string current = file_in(*directory, kCurrentName);
  const std::string previous = file_in(*directory, kPreviousName);

  std::lock_guard lock(write_mutex);
  // The newest cache is copied to prev rather than renamed away: renaming first would
  // leave no newest cache at all if the new one then failed to be written. Each file is
  // replaced whole, so a crash at any point leaves complete files. As with a failed
  // rename, a newest cache that cannot be read is not carried over.
  if (auto old = platform::read_file(current, kScanCacheMaxBytes); old && old->has_value()) {
    (void)platform::write_file_atomic(previous, **old);
  }
  if (auto written = platform::write_file_atomic(current, text); !written) {
    return Reply::error("写入缓存失败：" + written.error());
  }
  return Reply::ok(nullptr);
}

}  // namespace

void register_scan_cache_commands(Dispatcher& dispatcher) {
  dispatcher.handle("read_scan_cache", [](const CommandArgs& args) -> Reply {
    return read_cache(args.string("which"));
  });
  dispatcher.handle("write_scan_cache", [](const CommandArgs& args) -> Reply {
    // Up to 48 MiB: used in place rather than copied out of the arguments.
    return write_cache(args.json("json").get_ref<const std::string&>());
  });
}

}  // namespace vastmere::scan
