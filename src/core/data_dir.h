// The per-user data directory, resolved and created afresh on every use.
#pragma once

#include <string>

#include "platform/expected.h"

namespace vastmere {

inline constexpr const char* kAppIdentifier = "com.vastmere.app";

// The data directory after creating it with its parents, or the error text
// "无法定位应用数据目录：…" / "无法创建数据目录：…".
Expected<std::string> data_directory();
// The data directory's "logs" folder, created with its parents.
Expected<std::string> logs_directory();
// The data directory's "runtime" folder, which only its owner may enter: files that live
// no longer than one run (the browser's launch file).
Expected<std::string> runtime_directory();

}  // namespace vastmere
