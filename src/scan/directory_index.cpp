#include "scan/directory_index.h"

#include <algorithm>

#include "platform/path_style.h"
#include "scan/scan_state.h"

namespace vastmere::scan {
namespace {

// What comes after `key` in its children's keys: the key itself when it already ends with
// the separator (a volume root), else the key and the separator.
std::string child_prefix(std::string_view key, char separator) {
  std::string prefix(key);
  if (prefix.empty() || prefix.back() != separator) prefix += separator;
  return prefix;
}

}  // namespace

DirectoryIndex::DirectoryIndex() : DirectoryIndex(platform::native_path_style().separator()) {}

DirectoryIndex::DirectoryIndex(char separator) : separator_(separator) {}

void DirectoryIndex::refresh(const ScanState& state) {
  // The size check also catches a writer that forgot its bump, before a dangling pointer
  // could be read.
  if (built_generation_ == state.dir_sizes_generation && built_size_ == state.dir_sizes.size()) {
    return;
  }
  entries_.clear();
  entries_.reserve(state.dir_sizes.size());
  for (const Entry& entry : state.dir_sizes) entries_.push_back(&entry);
  std::sort(entries_.begin(), entries_.end(),
            [](const Entry* a, const Entry* b) { return a->first < b->first; });
  built_generation_ = state.dir_sizes_generation;
  built_size_ = state.dir_sizes.size();
}

DirectoryIndex::Position DirectoryIndex::seek(Position from, std::string_view text) const {
  return std::lower_bound(from, entries_.cend(), text, [](const Entry* entry, std::string_view t) {
    return std::string_view(entry->first) < t;
  });
}

void DirectoryIndex::for_each_child(std::string_view key, const Visit& visit) const {
  std::string prefix = child_prefix(key, separator_);
  const std::size_t prefix_size = prefix.size();
  auto at = seek(entries_.cbegin(), prefix);
  while (at != entries_.cend()) {
    const std::string_view candidate = (*at)->first;
    if (!candidate.starts_with(prefix)) break;
    const std::string_view rest = candidate.substr(prefix_size);
    const std::size_t end = rest.find(separator_);
    if (end == std::string_view::npos) {
      if (!rest.empty()) visit((*at)->first, (*at)->second);
      // Not past the child's subtree yet: siblings such as "a-b" or "a.b" sort between
      // "a" and "a/…".
      ++at;
      continue;
    }
    // A key deeper down: skip the whole subtree of its first component, which ends just
    // before that component followed by the character after the separator.
    prefix.append(rest.substr(0, end));
    prefix += static_cast<char>(separator_ + 1);
    at = seek(at, prefix);
    prefix.resize(prefix_size);
  }
}

void DirectoryIndex::for_each_below(std::string_view prefix, const Visit& visit) const {
  for (auto at = seek(entries_.cbegin(), prefix); at != entries_.cend(); ++at) {
    const std::string_view candidate = (*at)->first;
    if (!candidate.starts_with(prefix)) break;
    if (candidate.size() > prefix.size()) visit((*at)->first, (*at)->second);
  }
}

}  // namespace vastmere::scan
