#include "host/release_manifest.h"

#include <gtest/gtest.h>

#include "core/json.h"

namespace vastmere::host {
namespace {

TEST(CompareVersions, OrdersNumbersThenPreReleases) {
  struct Case {
    const char* a;
    const char* b;
    std::optional<int> order;
  };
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
  auto release = newer_release(manifest.dump(), "1.4.2", "linux-x86_64");
  ASSERT_TRUE(release) << release.error();
  ASSERT_TRUE(release->has_value());
  EXPECT_EQ((*release)->version, "1.5.0");
  EXPECT_EQ((*release)->notes, "Notes");
  EXPECT_EQ((*release)->date, "2026-12-01");
  EXPECT_EQ((*release)->signature, std::string(64, '\0'));

  // Malformed entries are failures, not offers that cannot be installed.
  manifest["platforms"]["linux-x86_64"]["signature"] = "short";
  EXPECT_FALSE(newer_release(manifest.dump(), "1.4.2", "linux-x86_64"));
  manifest["platforms"]["linux-x86_64"].erase("url");
  EXPECT_FALSE(newer_release(manifest.dump(), "1.4.2", "linux-x86_64"));
  manifest["version"] = 15;
  EXPECT_FALSE(newer_release(manifest.dump(), "1.4.2", "linux-x86_64"));
  EXPECT_FALSE(newer_release("[]", "1.4.2", "linux-x86_64"));
}

}  // namespace
}  // namespace vastmere::host
