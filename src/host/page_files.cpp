/*
 * Looks up embedded page files by exact path with a linear scan, expands one back to its recorded
 * size, and builds the script that publishes the host description as a frozen global.
 */
#include "host/page_files.h"

#include <brotli/decode.h>

#include "core/json.h"
#include "host/deployment.h"
#include "platform/path_style.h"
#include "platform/system.h"

namespace vastmere::host {

const PageFile* find_page_file(std::string_view path) {
  for (const PageFile& file : page_files()) {
    if (file.path == path) return &file;
  }
  return nullptr;
}

std::optional<std::string> decompress(const PageFile& file) {
  // The buffer holds exactly the recorded size; output that does not fill it exactly, or a decoder
  // failure, yields no content.
  std::string out(file.size, '\0');
  std::size_t out_size = out.size();
  if (BrotliDecoderDecompress(file.brotli.size(), file.brotli.data(), &out_size,
                              reinterpret_cast<std::uint8_t*>(out.data())) !=
          BROTLI_DECODER_RESULT_SUCCESS ||
      out_size != file.size) {
    return std::nullopt;
  }
  return out;
}

std::string host_global_script(std::string_view kind) {
  const std::string os = platform::os_description();
  Json capabilities = Json::array();
  // Only the "desktop" kind lists capabilities; any other kind gets an empty array.
  if (kind == "desktop") capabilities = {"dialog", "opener", "process"};
  Json info = {{"capabilities", capabilities},
               {"deployment", deployment_for_page(deployment())},
               {"kind", kind},
               {"pathStyle", platform::native_path_style().name()},
               {"platform", os.substr(0, os.find(' '))},
               {"version", VASTMERE_VERSION}};
  return "window.__VASTMERE_HOST__ = Object.freeze(" + info.dump() + ");\n";
}

}  // namespace vastmere::host
