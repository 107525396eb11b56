/*
 * Builds the deployment addresses from the values fixed at build time, replacing each with a
 * same-named string member of a JSON object. deployment() loads the file named by the environment
 * variable once and falls back to the build's values when the variable is unset, the file is
 * unreadable, or the file is not a JSON object. deployment_for_page reduces the result to what the
 * page may see.
 */
#include "host/deployment.h"

#include <cstdio>
#include <cstdlib>

#include "host/deployment_values.h"  // generated at configure time
#include "platform/state_files.h"

namespace vastmere::host {

namespace {

// Replaces the value only when the member exists and holds a string; any other type keeps the
// build's value.
void take(const Json& overrides, const char* name, std::string& value) {
  if (auto it = overrides.find(name); it != overrides.end() && it->is_string()) {
    value = it->get<std::string>();
  }
}

Deployment load() {
  const char* file = std::getenv("VASTMERE_DEPLOYMENT_FILE");
  if (file == nullptr || *file == '\0') return deployment_with(Json::object());
  auto text = platform::read_file(file, 64 * 1024);
  // The read is capped at 64 KiB, and a failed or empty read is turned into a parse failure so it
  // takes the ignored path below.
  auto parsed = text && *text ? parse_json_text(**text) : Expected<Json>::failure("");
  if (!parsed || !parsed->is_object()) {
    std::fprintf(stderr, "[vastmere] deployment file ignored: %s\n", file);
    return deployment_with(Json::object());
  }
  return deployment_with(*parsed);
}

}  // namespace

Deployment deployment_with(const Json& overrides) {
  Deployment values{VASTMERE_HOMEPAGE_URL,        VASTMERE_REPOSITORY_URL,   VASTMERE_ISSUES_URL,
                    VASTMERE_RELEASES_URL,        VASTMERE_FEEDBACK_URL,     VASTMERE_FEEDBACK_SITE,
                    VASTMERE_UPDATE_MANIFEST_URL, VASTMERE_UPDATE_PUBLIC_KEY};
  // Anything but an object leaves every build value in place.
  if (!overrides.is_object()) return values;
  take(overrides, "homepage", values.homepage);
  take(overrides, "repository", values.repository);
  take(overrides, "issues", values.issues);
  take(overrides, "releases", values.releases);
  take(overrides, "feedback", values.feedback);
  take(overrides, "feedbackSite", values.feedback_site);
  take(overrides, "updateManifest", values.update_manifest);
  take(overrides, "updatePublicKey", values.update_public_key);
  return values;
}

const Deployment& deployment() {
  // A function-local static, so the file is read on the first call only and later changes to the
  // environment are not seen.
  static const Deployment values = load();
  return values;
}

Json deployment_for_page(const Deployment& values) {
  Json out = Json::object();
  // The page learns only whether feedback is configured, not its address; the update manifest and
  // key likewise reach it as one boolean.
  out["feedback"] = !values.feedback.empty();
  out["feedbackSite"] = values.feedback_site;
  out["homepage"] = values.homepage;
  out["issues"] = values.issues;
  out["releases"] = values.releases;
  out["repository"] = values.repository;
  out["updates"] = values.updates_configured();
  return out;
}

}  // namespace vastmere::host
