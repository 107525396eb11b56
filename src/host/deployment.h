// The addresses this build is deployed with (web pages, feedback service, update manifest)
// and the key that release files are signed with. Empty means not configured.
#pragma once

#include <string>

#include "core/json.h"

namespace vastmere::host {

struct Deployment {
  std::string homepage;
  std::string repository;
  std::string issues;
  std::string releases;
  std::string feedback;  // the feedback service's base address
  std::string feedback_site;
  std::string update_manifest;
  std::string update_public_key;  // base64 of the 32-byte Ed25519 key

  bool updates_configured() const { return !update_manifest.empty() && !update_public_key.empty(); }
};

// The build's values, each replaced by the same member of the JSON file that the environment
// variable VASTMERE_DEPLOYMENT_FILE names, when it is set. Read once.
const Deployment& deployment();

// The build's values with `overrides` (a JSON object) applied; members of other types
// are ignored.
Deployment deployment_with(const Json& overrides);

// What the page learns: the web addresses it opens, and whether feedback and updates work.
Json deployment_for_page(const Deployment& values);

}  // namespace vastmere::host
