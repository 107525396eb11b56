// The pre-check rules whose meaning depends on the system: what a local path is, which
// places may not move, which file systems deserve a word. One set per path style; the
// windows set keeps the product's own rules and texts, the posix set is their Linux
// meaning.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "migrate/check_facts.h"
#include "platform/path_style.h"

namespace vastmere::migrate {

class CheckRules {
 public:
  virtual ~CheckRules() = default;

  // Whether the text names a place by itself, so that the system may be asked about it;
  // a relative text would be read against the program's working directory.
  virtual bool may_read(std::string_view path) const = 0;
  // Blockers for a source or destination that is no local path.
  virtual std::string source_not_local() const = 0;
  virtual std::string destination_not_local() const = 0;
  // The source's place forbids a migration: a volume root, a system tree, a reserved
  // directory (the first that applies).
  virtual std::optional<std::string> location_blocker(const CheckFacts& facts) const = 0;
  // The destination's place or file system forbids a migration into it: a system tree, a
  // file system kept in memory (the first that applies).
  virtual std::optional<std::string> destination_blocker(const CheckFacts& facts) const = 0;
  // The source's file system cannot hold the link a migration leaves in its place.
  virtual std::optional<std::string> link_blocker(const CheckFacts& facts) const = 0;
  // The destination's file system limits what it can hold (asked across volumes only).
  virtual std::optional<std::string> destination_fs_warning(const CheckFacts& facts) const = 0;
  // The source belongs to installed software, which may notice the move.
  virtual std::optional<std::string> software_warning(const CheckFacts& facts) const = 0;
};

const CheckRules& windows_check_rules();
const CheckRules& posix_check_rules();
const CheckRules& check_rules_for(const platform::PathStyle& style);

}  // namespace vastmere::migrate
