/*
 * Orders version texts, builds the text a release signature covers, and turns a manifest into the
 * release it offers. parse_version splits a version into its dotted numbers and pre-release tag;
 * compare_versions compares numbers first and tags second. newer_release parses the JSON, compares
 * its version with the running one, and accepts the platform's entry only with a download address
 * and a signature that decodes to 64 bytes.
 */
#include "host/release_manifest.h"

#include <algorithm>
#include <charconv>
#include <vector>

#include "core/json.h"
#include "platform/signature.h"

namespace vastmere::host {

namespace {

struct Version {
  std::vector<unsigned long long> numbers;
  std::string tag;  // after "-"; empty for a release
};

std::optional<Version> parse_version(std::string_view text) {
  // One leading "v" or "V" is dropped, so "v1.5.0" parses as "1.5.0".
  if (text.starts_with('v') || text.starts_with('V')) text.remove_prefix(1);
  Version out;
  // The tag is everything after the first "-", including any "+"; a trailing "-" with nothing
  // after it makes the text invalid.
  if (const auto dash = text.find('-'); dash != std::string_view::npos) {
    out.tag = std::string(text.substr(dash + 1));
    text = text.substr(0, dash);
    if (out.tag.empty()) return std::nullopt;
  }
  // Build metadata after "+" does not order versions.
  if (const auto plus = text.find('+'); plus != std::string_view::npos) text = text.substr(0, plus);
  // Each dot-separated part must be a non-empty run of decimal digits that fits an unsigned long
  // long, so "1..2", "1." and "1.x" fail. For "2.0.0-rc.1" the numbers are {2, 0, 0} and the tag
  // "rc.1".
  while (true) {
    const auto dot = text.find('.');
    const std::string_view part = text.substr(0, dot);
    unsigned long long number = 0;
    const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), number);
    if (part.empty() || error != std::errc() || end != part.data() + part.size())
      return std::nullopt;
    out.numbers.push_back(number);
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  return out;
}

// Maps string::compare's arbitrary sign to exactly -1, 0 or 1.
int sign_of(int v) { return (v > 0) - (v < 0); }

}  // namespace

std::optional<int> compare_versions(std::string_view a, std::string_view b) {
  const auto x = parse_version(a);
  const auto y = parse_version(b);
  if (!x || !y) return std::nullopt;
  // A missing number counts as zero, so "1.2" and "1.2.0" compare equal.
  const std::size_t length = std::max(x->numbers.size(), y->numbers.size());
  for (std::size_t i = 0; i < length; ++i) {
    const auto p = i < x->numbers.size() ? x->numbers[i] : 0;
    const auto q = i < y->numbers.size() ? y->numbers[i] : 0;
    if (p != q) return p < q ? -1 : 1;
  }
  // A release outranks a pre-release of the same numbers: "2.0.0" against "2.0.0-rc.1" gives 1.
  if (x->tag.empty() != y->tag.empty()) return x->tag.empty() ? 1 : -1;
  // Two tags are compared as whole strings, character by character, so "alpha" comes before
  // "beta".
  return sign_of(x->tag.compare(y->tag));
}

// For version "1.5.0" on "linux-x86_64" this gives "vastmere 1.5.0 linux-x86_64 sha256:" followed
// by the hex digest.
std::string release_statement(std::string_view version, std::string_view platform_key,
                              std::string_view sha256_hex) {
  std::string statement = "vastmere ";
  statement += version;
  statement += ' ';
  statement += platform_key;
  statement += " sha256:";
  statement += sha256_hex;
  return statement;
}

Expected<std::optional<Release>> newer_release(std::string_view manifest_text,
                                               std::string_view current_version,
                                               std::string_view platform_key) {
  using Result = Expected<std::optional<Release>>;
  auto parsed = parse_json_text(manifest_text);
  if (!parsed || !parsed->is_object()) return Result::failure("更新清单不是有效的 JSON 对象");
  const Json& manifest = *parsed;
  const auto version = manifest.find("version");
  if (version == manifest.end() || !version->is_string()) {
    return Result::failure("更新清单缺少版本号");
  }
  const auto order = compare_versions(version->get<std::string>(), current_version);
  if (!order) return Result::failure("更新清单的版本号无效：" + version->get<std::string>());
  // A version that is not newer is a success with no release, not a failure.
  if (*order <= 0) return std::optional<Release>();

  Release release;
  release.version = version->get<std::string>();
  // The same single "v" is dropped here, so the version matches the form the release statement is
  // built from.
  if (release.version.starts_with('v') || release.version.starts_with('V')) {
    release.version.erase(0, 1);
  }
  // Notes and date are optional; a missing or non-string value leaves the field empty without
  // failing.
  if (auto notes = manifest.find("notes"); notes != manifest.end() && notes->is_string()) {
    release.notes = notes->get<std::string>();
  }
  if (auto date = manifest.find("pub_date"); date != manifest.end() && date->is_string()) {
    release.date = date->get<std::string>();
  }
  const Json* entry = nullptr;
  if (auto platforms = manifest.find("platforms");
      platforms != manifest.end() && platforms->is_object()) {
    if (auto it = platforms->find(std::string(platform_key)); it != platforms->end()) {
      entry = &*it;
    }
  }
  // A missing "platforms" object, a missing key for this platform and a non-object entry all give
  // the same failure.
  if (entry == nullptr || !entry->is_object()) {
    return Result::failure("新版本 v" + release.version + " 没有本平台（" +
                           std::string(platform_key) + "）的安装包");
  }
  const auto url = entry->find("url");
  const auto signature = entry->find("signature");
  if (url == entry->end() || !url->is_string() || url->get<std::string>().empty()) {
    return Result::failure("更新清单缺少下载地址");
  }
  // A missing or non-string signature becomes a failure here, so the one size check below covers
  // every case; an Ed25519 signature is 64 bytes.
  auto decoded = signature != entry->end() && signature->is_string()
                     ? platform::decode_base64(signature->get<std::string>())
                     : Expected<std::string>::failure("");
  if (!decoded || decoded->size() != 64) return Result::failure("更新清单的签名无效");
  // The url and signature are filled only after every check has passed.
  release.url = url->get<std::string>();
  release.signature = std::move(decoded.value());
  return std::optional<Release>(std::move(release));
}

}  // namespace vastmere::host
