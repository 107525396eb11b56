/*
 * Builds the per-user data directory path and its logs and runtime folders, creating each with
 * owner-only access on every call and turning a failure into an error text.
 */
#include "core/data_dir.h"

#include "platform/path_style.h"
#include "platform/system.h"

namespace vastmere {
namespace {

// The separator comes from the native path style, so a directory and "logs" join as directory,
// separator, logs.
std::string joined(const std::string& dir, const char* name) {
  return dir + platform::native_path_style().separator() + name;
}

// The data directory holds a secret (the AI channel's token): only its owner may enter.
Expected<std::string> created(
    std::string path, platform::DirectoryAccess access = platform::DirectoryAccess::kDefault) {
  if (auto made = platform::create_directories(path, access); !made) {
    return Expected<std::string>::failure("无法创建数据目录：" + made.error());
  }
  return path;
}

}  // namespace

Expected<std::string> data_directory() {
  auto base = platform::roaming_app_data_dir();
  if (!base) return Expected<std::string>::failure("无法定位应用数据目录：" + base.error());
  return created(joined(*base, kAppIdentifier), platform::DirectoryAccess::kOwnerOnly);
}

// The data directory is resolved and created first; its error passes through unchanged.
Expected<std::string> logs_directory() {
  auto dir = data_directory();
  if (!dir) return dir;
  return created(joined(*dir, "logs"), platform::DirectoryAccess::kOwnerOnly);
}

Expected<std::string> runtime_directory() {
  auto dir = data_directory();
  if (!dir) return dir;
  return created(joined(*dir, "runtime"), platform::DirectoryAccess::kOwnerOnly);
}

}  // namespace vastmere
