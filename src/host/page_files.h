// The page's files, embedded in the program brotli-compressed under their paths.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vastmere::host {

struct PageFile {
  std::string_view path;  // "index.html", "main.js", ...
  std::string_view mime;
  std::span<const unsigned char> brotli;
  std::size_t size;  // decompressed
};

std::span<const PageFile> page_files();  // generated at build time
const PageFile* find_page_file(std::string_view path);
std::optional<std::string> decompress(const PageFile& file);

// The script that the host serves as "host.js" before the page's modules: the global
// describing the host (kind, platform, path style, version, capabilities).
std::string host_global_script(std::string_view kind);

}  // namespace vastmere::host
