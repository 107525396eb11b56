#include "migrate/source_switch.h"

#include "migrate/directory_entries.h"
#include "migrate/migrate_paths.h"
#include "platform/file_system.h"
#include "platform/path_style.h"

namespace vastmere::migrate {
namespace {

using platform::EntryKind;

std::string child(std::string_view dir, std::string_view name) {
  return child_path(dir, name, platform::native_path_style());
}

void remove_below(const std::string& dir, const std::string& relative,
                  const Verification& verification, const std::atomic<bool>& stop,
                  std::vector<std::string>& failures) {
  auto entries = directory_entries(dir);
  if (!entries) {
    failures.push_back(dir + "（" + entries.error() + "）");
    return;
  }
  for (const DirectoryEntry& listed : *entries) {
    if (stop.load()) return;
    const std::string& name = listed.name;
    const platform::EntryInfo& entry = listed.info;
    const std::string path = child(dir, name);
    const std::string rel = relative.empty() ? std::string(name) : child(relative, name);
    if (entry.kind == EntryKind::kDirectory) {
      remove_below(path, rel, verification, stop, failures);
      if (stop.load()) return;
      if (auto gone = platform::remove_entry(path, true); !gone) {
        failures.push_back(path + "（" + gone.error() + "）");
      }
      continue;
    }
    const auto verified = verification.verified.find(rel);
    if (verified == verification.verified.end()) {
      failures.push_back(path + "（校验后新增，未删除）");
      continue;
    }
    auto now = platform::file_stamp(path);
    // Removing one name of a file with several changes its change time: for those, the
    // length and the modification time must do.
    const bool same = now && (entry.multi_link ? now->size == verified->second.size &&
                                                     now->mtime_ns == verified->second.mtime_ns
                                               : *now == verified->second);
    if (!same) {
      failures.push_back(path + "（校验后被修改，未删除）");
      continue;
    }
    if (auto gone = platform::remove_entry(path, false); !gone) {
      failures.push_back(path + "（" + gone.error() + "）");
    }
  }
}

}  // namespace

void remove_verified_contents(const std::string& source, const Verification& verification,
                              const std::atomic<bool>& stop, std::vector<std::string>& failures) {
  remove_below(source, "", verification, stop, failures);
}

}  // namespace vastmere::migrate
