/*
 * Writes a small page, readable by its owner alone, that forwards the browser to a given address,
 * and sweeps such pages that earlier runs left behind. write_launch_file checks the address
 * against a narrow character set before it is spliced into the markup, then writes the page
 * atomically under a random "launch-…html" name in the runtime folder. remove_stale_launch_files
 * lists that folder and collects every matching name that is not a directory before removing any
 * of them.
 */
#include "host/launch_file.h"

#include <string_view>
#include <vector>

#include "core/data_dir.h"
#include "platform/file_system.h"
#include "platform/log_file.h"
#include "platform/path_style.h"
#include "platform/state_files.h"
#include "platform/system.h"

namespace vastmere::host {
namespace {

constexpr std::string_view kPrefix = "launch-";
constexpr std::string_view kSuffix = ".html";

bool is_launch_file_name(std::string_view name) {
  // The length test requires at least one character between the prefix and the suffix, so a bare
  // "launch-.html" is not taken for a launch file.
  return name.size() > kPrefix.size() + kSuffix.size() && name.starts_with(kPrefix) &&
         name.ends_with(kSuffix);
}

// Our own address holds only these, so it goes into the page's markup and script as it is.
bool plain_address(std::string_view address) {
  // Only letters, digits and ":/.#=_-" pass, so a quote, "<", ">", "&", "?" or a space anywhere in
  // the address fails and nothing is written.
  if (!address.starts_with("http://")) return false;
  for (const char c : address) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!letter && std::string_view(":/.#=_-").find(c) == std::string_view::npos) return false;
  }
  return true;
}

// A refresh and a script, each enough on its own; the link for a browser that allows
// neither.
std::string launch_page(const std::string& address) {
  // The same address goes into three places: the refresh meta tag, a script string literal and a
  // link's href.
  return "<!doctype html>\n<meta charset=\"utf-8\">\n"
         "<meta http-equiv=\"refresh\" content=\"0;url=" +
         address +
         "\">\n<title>Vastmere</title>\n"
         "<script>location.replace(\"" +
         address + "\")</script>\n<a href=\"" + address + "\">打开 Vastmere</a>\n";
}

}  // namespace

Expected<std::string> write_launch_file(const std::string& address) {
  // The address is judged before the runtime folder is looked up, so a refused address touches
  // nothing on disk.
  if (!plain_address(address)) return Expected<std::string>::failure("not a plain address");
  auto folder = runtime_directory();
  if (!folder) return folder;
  const std::string path = *folder + platform::native_path_style().separator() +
                           std::string(kPrefix) + platform::random_hex(8) + std::string(kSuffix);
  auto written =
      platform::write_file_atomic(path, launch_page(address), platform::FileAccess::kOwnerOnly);
  if (!written) return Expected<std::string>::failure(written.error());
  return path;
}

std::size_t remove_stale_launch_files() {
  auto folder = runtime_directory();
  if (!folder) return 0;
  // The folder's volume, read here, is what list_directory is given; any failure in these steps
  // reports zero removals.
  auto info = platform::directory_info(*folder, false);
  if (!info) return 0;
  auto listing = platform::list_directory(*folder, false, info->volume);
  if (!listing) return 0;
  // Names are copied into owned strings and removed only after the listing has been read to its
  // end.
  std::vector<std::string> stale;
  std::string_view name;
  platform::EntryInfo entry;
  while (listing.value()->next(name, entry)) {
    if (is_launch_file_name(name) && entry.kind != platform::EntryKind::kDirectory) {
      stale.emplace_back(name);
    }
  }
  std::size_t removed = 0;
  for (const std::string& file : stale) {
    // Only removals that succeed are counted; a file that cannot be removed is passed over.
    if (platform::remove_file(*folder + platform::native_path_style().separator() + file)) {
      ++removed;
    }
  }
  return removed;
}

}  // namespace vastmere::host
