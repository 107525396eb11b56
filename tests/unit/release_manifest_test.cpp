/*
 * Checks the release checks of the host. compare_versions orders version strings. newer_release
 * reads a JSON manifest and picks this platform's entry when it is newer. Sha256 hashes bytes fed
 * in any split, and release_statement builds the text the release key signs from a version, a
 * platform and a hex digest.
 */
#include "host/release_manifest.h"

#include <gtest/gtest.h>

#include "core/json.h"
#include "platform/sha256.h"

namespace vastmere::host {
namespace {

TEST(CompareVersions, OrdersNumbersThenPreReleases) {
  struct Case {
    const char* a;
    const char* b;
    std::optional<int> order;
  };
  // The result is -1, 0 or 1, or nullopt for malformed text. A leading "v" and "+build" text are
  // ignored, and missing parts count as zero. A pre-release sorts below its release, and
  // pre-release numbers compare as numbers.
  const Case cases[] = {
      {"1.4.2", "1.4.2", 0},
      {"v1.4.2", "1.4.2", 0},
      {"1.4.10", "1.4.9", 1},
      {"1.5", "1.4.99", 1},
      {"1.4", "1.4.0", 0},
      {"2.0.0-rc.1", "2.0.0", -1},
      {"2.0.0-rc.2", "2.0.0-rc.1", 1},
      {"1.4.2+build7", "1.4.2", 0},
      {"1.x", "1.0", std::nullopt},
      {"", "1.0", std::nullopt},
      {"1..2", "1.0", std::nullopt},
      {"1.0-", "1.0", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(compare_versions(c.a, c.b), c.order) << c.a << " vs " << c.b;
  }
}

TEST(NewerRelease, ReadsTheEntryOfThisPlatform) {
  const std::string signature(88, 'A');  // base64 of 64 zero bytes and padding
  Json manifest = {
      {"notes", "Notes"},
      {"platforms",
       {{"linux-x86_64",
         {{"signature", signature.substr(0, 86) + "=="}, {"url", "https://example.org/v"}}}}},
      {"pub_date", "2026-12-01"},
      {"version", "v1.5.0"}};
  // The outer result fails on a malformed manifest; the inner optional is empty when the offered
  // version is not newer.
  auto release = newer_release(manifest.dump(), "1.4.2", "linux-x86_64");
  ASSERT_TRUE(release) << release.error();
  ASSERT_TRUE(release->has_value());
  EXPECT_EQ((*release)->version, "1.5.0");
  EXPECT_EQ((*release)->notes, "Notes");
  EXPECT_EQ((*release)->date, "2026-12-01");
  // 86 'A's and "==" make 88 base64 characters, that is 66 bytes less 2 of padding, so the decoded
  // signature is 64 zero bytes.
  EXPECT_EQ((*release)->signature, std::string(64, '\0'));

  // Malformed entries are failures, not offers that cannot be installed.
  manifest["platforms"]["linux-x86_64"]["signature"] = "short";
  // A signature that does not decode to 64 bytes, a missing url, a non-string version or a top
  // level that is not an object each make the whole call fail.
  EXPECT_FALSE(newer_release(manifest.dump(), "1.4.2", "linux-x86_64"));
  manifest["platforms"]["linux-x86_64"].erase("url");
  EXPECT_FALSE(newer_release(manifest.dump(), "1.4.2", "linux-x86_64"));
  manifest["version"] = 15;
  EXPECT_FALSE(newer_release(manifest.dump(), "1.4.2", "linux-x86_64"));
  EXPECT_FALSE(newer_release("[]", "1.4.2", "linux-x86_64"));
}

// The text the release key signs, and the hash in it: known answers of SHA-256, fed whole
// and in uneven pieces.
TEST(ReleaseStatement, NamesTheVersionThePlatformAndTheFilesHash) {
  const std::pair<std::string, const char*> known[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {std::string(1'000'000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& [bytes, hex] : known) {
    platform::Sha256 whole;
    whole.add(bytes);
    EXPECT_EQ(whole.hex_digest(), hex) << bytes.size() << " bytes";
    platform::Sha256 pieces;
    // Steps grow 1, 4, 13, 40, 121 and so on, so pieces start at 0, 1, 5, 18 and 58 and cross the
    // 64-byte block edges at uneven places. substr clips the final piece to the bytes left.
    for (std::size_t at = 0, step = 1; at < bytes.size(); at += step, step = step * 3 + 1) {
      pieces.add(std::string_view(bytes).substr(at, step));
    }
    EXPECT_EQ(pieces.hex_digest(), hex) << bytes.size() << " bytes in pieces";
  }
  // The statement is the product name, version, platform and "sha256:" with the hex digest,
  // separated by single spaces.
  EXPECT_EQ(release_statement("1.5.0", "linux-x86_64", known[1].second),
            "vastmere 1.5.0 linux-x86_64 sha256:"
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace vastmere::host
