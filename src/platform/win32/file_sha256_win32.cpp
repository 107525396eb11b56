/*
 * Computes a file's SHA-256 as hex, reading it through open_regular_file in 1 MiB blocks and
 * failing as soon as the bytes actually read pass max_bytes, whatever size the file had when it
 * was opened.
 */
#include "platform/win32/windows_api.h"

#include <vector>

#include "platform/sha256.h"
#include "platform/win32/regular_file.h"
#include "platform/win32/wide_text.h"

namespace vastmere::platform {

Expected<std::string> file_sha256(const std::string& path, std::uint64_t max_bytes) {
  using Result = Expected<std::string>;
  const RegularFile file = open_regular_file(path);
  if (!file.handle.valid()) {
    // open_regular_file may explain a refusal in file.problem; only when it gives none does the
    // system's last error describe it.
    return Result::failure("读取更新文件失败：" +
                           (file.problem.empty() ? last_error_text() : file.problem));
  }
  Sha256 hash;
  std::vector<char> buffer(1 << 20);
  std::uint64_t total = 0;
  while (true) {
    const long long n = read_up_to(file.handle.get(), buffer.data(), buffer.size());
    if (n < 0) return Result::failure("读取更新文件失败：" + last_error_text());
    if (n == 0) break;
    total += static_cast<std::uint64_t>(n);
    if (total > max_bytes) return Result::failure("更新文件过大");
    hash.add(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
  }
  return hash.hex_digest();
}

}  // namespace vastmere::platform
