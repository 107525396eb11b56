// The release manifest that the update address serves:
//   {"version": "1.5.0", "notes": "…", "pub_date": "2026-12-01T00:00:00Z",
//    "platforms": {"linux-x86_64": {"url": "https://…", "signature": "<base64>"}}}
// `signature` is the detached Ed25519 signature of the release statement (below), which
// names the version and the platform with the file's hash: an older signed build cannot
// be offered as a newer one.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/expected.h"

namespace vastmere::host {

struct Release {
  std::string version;  // without a leading "v"
  std::string notes;
  std::string date;
  std::string url;
  std::string signature;  // 64 bytes, decoded
};

// -1, 0 or 1 as `a` is older than, the same as or newer than `b`; none when either is not a
// version ("1.4.2", "v1.5.0", "2.0.0-rc.1": numbers joined by dots, then an optional
// pre-release tag after "-", which comes before the same version without it).
std::optional<int> compare_versions(std::string_view a, std::string_view b);

// What a release's signature covers: "vastmere {version} {platform_key} sha256:{hex}", with
// the version as Release holds it and the file's SHA-256 in lowercase hex.
std::string release_statement(std::string_view version, std::string_view platform_key,
                              std::string_view sha256_hex);

// The newer release for `platform_key`, none when the manifest's version is not newer than
// `current_version`; a failure when the manifest is malformed or lacks this platform.
Expected<std::optional<Release>> newer_release(std::string_view manifest_text,
                                               std::string_view current_version,
                                               std::string_view platform_key);

}  // namespace vastmere::host
