// The updater against loopback servers: a signed release replaces the program in a
// temporary install folder; every failure leaves the installed file as it was. A release
// is signed as the statement "vastmere {version} {platform} sha256:{hex of the file}", so
// that an older signed build cannot be passed off as a newer one.
#include <sodium.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <string>
#include <tuple>
#include <vector>

#include "host/host_operations.h"
#include "host/updater.h"
#include "platform/http_client.h"
#include "support/capabilities.h"
#include "support/file_contents.h"
#include "support/recording_host.h"
#include "support/scripted_http_server.h"
#include "support/temp_tree.h"

namespace vastmere {
namespace {

using testing::ScriptedHttpServer;
using testing::ScriptedResponse;

// The buffer size from sodium_base64_ENCODED_LEN includes the terminating zero that
// sodium_bin2base64 writes, so the text is one byte shorter than the buffer. For example, a
// 64-byte signature needs 88 characters plus the zero, so the buffer of 89 is cut back to 88.
std::string base64(std::string_view bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating zero
  return out;
}

// Each instance makes a fresh libsodium Ed25519 key pair. The fixture's key gives the updater its
// public half as base64 and signs the served releases. A second instance, like `other` below,
// makes signatures that look well formed but fail against the fixture's public key.
struct SigningKey {
  unsigned char public_key[crypto_sign_PUBLICKEYBYTES];
  unsigned char secret_key[crypto_sign_SECRETKEYBYTES];
  SigningKey() {
    // sodium_init returns 0 on first use and 1 when it has already run, so both pass; a negative
    // value means the key pair below cannot be trusted.
    EXPECT_GE(sodium_init(), 0);
    crypto_sign_keypair(public_key, secret_key);
  }
  std::string public_base64() const {
    return base64(std::string_view(reinterpret_cast<const char*>(public_key), sizeof public_key));
  }
  // The release statement of `file` as `version` for `platform`, signed.
  std::string sign_release(std::string_view version, std::string_view file,
                           std::string_view platform = "linux-x86_64") const {
    // The hex digest is 32 bytes as 64 lowercase hex digits, plus the zero sodium_bin2hex writes,
    // hence the +1. The statement then reads "vastmere 1.5.0 linux-x86_64 sha256:" followed by
    // those 64 digits.
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(file.data()), file.size());
    char hex[sizeof digest * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
    return sign("vastmere " + std::string(version) + " " + std::string(platform) +
                " sha256:" + hex);
  }
  // Signs exactly the given bytes with no statement around them, giving a 64-byte detached
  // signature that is 88 base64 characters. Tests call this directly to build signatures over the
  // wrong message, such as "x" or the bare file, which must never verify as a release.
  std::string sign(std::string_view message) const {
    unsigned char signature[crypto_sign_BYTES];
    crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(message.data()),
                         message.size(), secret_key);
    return base64(std::string_view(reinterpret_cast<const char*>(signature), sizeof signature));
  }
};

// `seed + i * 31 % 251` computes the remainder before adding the seed, so the bytes repeat every
// 251 positions and differ only by seed. For example, i = 9 gives 279 % 251 = 28, so the byte is
// seed + 28.
std::string program_bytes(std::size_t size, char seed) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(seed + i * 31 % 251);
  return bytes;
}

// The served manifest has a single platform entry keyed by `platform`. Passing another platform
// name gives a manifest that has nothing for linux-x86_64.
std::string manifest(std::string_view version, std::string_view url, std::string_view signature,
                     std::string_view platform = "linux-x86_64") {
  Json entry = {{"signature", signature}, {"url", url}};
  return Json{{"notes", "Faster scans."},
              {"platforms", {{std::string(platform), entry}}},
              {"pub_date", "2026-12-01T00:00:00Z"},
              {"version", version}}
      .dump();
}

// Every use below compares the result with the single name "vastmere", so the unspecified order of
// directory_iterator does not matter. Any leftover temporary file makes the comparison fail.
std::vector<std::string> names_in(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

class UpdaterTest : public ::testing::Test {
 protected:
  // The program file is created empty, then filled with the 4096 old bytes and made 0755. A
  // successful install must keep both the new content and this mode.
  void SetUp() override {
    program = install.file("bin/vastmere", 0);
    testing::write_all(program, old_program);
    ::chmod(program.c_str(), 0755);
  }

  // The check's network timeout is passed to check() separately. download_stall bounds only a
  // silent download, so a download delayed by 4000 ms fails after the 1000 ms set here.
  host::UpdaterSettings settings() const {
    host::UpdaterSettings s;
    s.manifest_url = server.url("/latest.json");
    s.public_key = key.public_base64();
    s.current_version = "1.4.2";
    s.platform_key = "linux-x86_64";
    s.executable_path = program;
    s.download_stall = std::chrono::milliseconds(1000);
    return s;
  }

  // The program is as it was and nothing else is left in its folder.
  void expect_untouched() {
    EXPECT_EQ(testing::read_all(program), old_program);
    EXPECT_EQ(names_in(install.path("bin")), std::vector<std::string>{"vastmere"});
  }

  SigningKey key;
  ScriptedHttpServer server;
  testing::TempTree install{"install"};
  std::string program;
  const std::string old_program = program_bytes(4096, 'o');
  // 3 << 20 is 3 MiB, larger than the 1 MiB cut-off of the truncation case, so a cut download
  // always misses data.
  const std::string new_program = program_bytes(3 << 20, 'n');
};

TEST_F(UpdaterTest, SignedReleaseReplacesTheProgram) {
  // The manifest says "v1.5.0" but the statement is signed for "1.5.0". The offer reports "1.5.0",
  // so a leading v is dropped before both comparing and verifying.
  server.route("/latest.json", {.body = manifest("v1.5.0", server.url("/vastmere-1.5.0"),
                                                 key.sign_release("1.5.0", new_program))});
  server.route("/vastmere-1.5.0", {.body = new_program});
  host::Updater updater(settings());

  // The result is either an error text or an optional offer. An empty optional means the manifest
  // names no newer version.
  auto offer = updater.check(std::chrono::milliseconds(5000));
  ASSERT_TRUE(offer) << offer.error();
  ASSERT_TRUE(offer->has_value());
  EXPECT_EQ((*offer)->version, "1.5.0");
  EXPECT_EQ((*offer)->current_version, "1.4.2");
  EXPECT_EQ((*offer)->notes, "Faster scans.");
  EXPECT_FALSE((*offer)->managed);

  std::optional<std::uint64_t> announced;
  std::uint64_t received = 0;
  bool finished = false;
  // The three callbacks are the announced length, each received chunk and the end. The chunks must
  // add up to the whole 3 MiB file.
  host::InstallProgress progress{[&](auto length) { announced = length; },
                                 [&](std::size_t chunk) { received += chunk; },
                                 [&] { finished = true; }};
  auto installed = updater.install(progress);
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(announced, new_program.size());
  EXPECT_EQ(received, new_program.size());
  EXPECT_TRUE(finished);
  EXPECT_EQ(testing::read_all(program), new_program);
  // The replaced file keeps mode 0755, and nothing else is left in bin.
  struct stat st {};
  ASSERT_EQ(::stat(program.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_EQ(names_in(install.path("bin")), std::vector<std::string>{"vastmere"});
}

// With a numeric comparison, 1.4.10 is newer than 1.4.2 (10 > 2), where a text comparison would
// rank it below.
TEST_F(UpdaterTest, DownloadWithoutLengthStillInstalls) {
  server.route("/latest.json", {.body = manifest("1.4.10", server.url("/file"),
                                                 key.sign_release("1.4.10", new_program))});
  server.route("/file", {.body = new_program, .send_length = false});
  host::Updater updater(settings());
  ASSERT_TRUE(updater.check(std::chrono::milliseconds(5000)).value().has_value());
  // The value starts at 1 so that the later nullopt proves the length callback was called with no
  // length, rather than never called.
  std::optional<std::uint64_t> announced = 1;
  // The chunk and end callbacks are left empty here, and the install still succeeds.
  auto installed = updater.install({[&](auto length) { announced = length; }, {}, {}});
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(announced, std::nullopt);
  EXPECT_EQ(testing::read_all(program), new_program);
}

TEST_F(UpdaterTest, OlderOrEqualVersionsOfferNothing) {
  host::Updater updater(settings());
  // Each of these is equal to or below 1.4.2: the same version with or without a v, lower patch,
  // minor or major numbers, and a pre-release of the same version. The signature over "x" is never
  // looked at because nothing is offered.
  for (const char* version : {"1.4.2", "v1.4.2", "1.4.1", "1.3.99", "1.4.2-rc.1", "0.9"}) {
    server.route("/latest.json", {.body = manifest(version, server.url("/f"), key.sign("x"))});
    auto offer = updater.check(std::chrono::milliseconds(5000));
    ASSERT_TRUE(offer) << version << ": " << offer.error();
    EXPECT_FALSE(offer->has_value()) << version;
  }
  // Without a pending offer, install fails and the program stays as it was.
  EXPECT_FALSE(updater.install({}));
  expect_untouched();
}

// Each failure is reported and leaves the installed program whole.
TEST_F(UpdaterTest, FailuresLeaveTheProgramUntouched) {
  // This is the valid signature of new_program as 1.5.0. Each case below breaks one thing around
  // it: the key, byte 100 of the file, the length of the download, timing, HTTP status, the
  // platform or the scheme.
  const std::string signature = key.sign_release("1.5.0", new_program);
  SigningKey other;
  struct Case {
    const char* name;
    ScriptedResponse manifest;
    ScriptedResponse file;
    // error_part is a fragment the error text must contain. fails_at_check decides whether the
    // failure must show at check() or only at install().
    const char* error_part;
    bool fails_at_check;
  };
  const std::string file_url = server.url("/file");
  // The manifest delay of 3000 ms exceeds the 1000 ms check timeout used in the loop. The download
  // delay of 4000 ms exceeds the 1000 ms download_stall.
  const std::vector<Case> cases = {
      {"wrong signature",
       {.body = manifest("1.5.0", file_url, other.sign_release("1.5.0", new_program))},
       {.body = new_program},
       "签名不符",
       false},
      {"file differs from what was signed",
       {.body = manifest("1.5.0", file_url, signature)},
       {.body = new_program.substr(0, 100) + "!" + new_program.substr(101)},
       "签名不符",
       false},
      {"truncated download",
       {.body = manifest("1.5.0", file_url, signature)},
       {.body = new_program, .cut_after = 1 << 20},
       "下载更新失败",
       false},
      {"download stalls",
       {.body = manifest("1.5.0", file_url, signature)},
       {.body = new_program, .delay = std::chrono::milliseconds(4000)},
       "下载更新失败",
       false},
      {"download is 404",
       {.body = manifest("1.5.0", file_url, signature)},
       {.status = 404, .body = "gone"},
       "HTTP 404",
       false},
      {"manifest without this platform",
       {.body = manifest("1.5.0", file_url, signature, "windows-x86_64")},
       {},
       "linux-x86_64",
       true},
      {"manifest is 404", {.status = 404, .body = "no"}, {}, "HTTP 404", true},
      {"manifest times out",
       {.body = manifest("1.5.0", file_url, signature), .delay = std::chrono::milliseconds(3000)},
       {},
       "网络请求失败",
       true},
      {"manifest is not JSON", {.body = "<html>"}, {}, "JSON", true},
      {"download redirected to plain http",
       {.body = manifest("1.5.0", server.url("/moved"), signature)},
       {.status = 302, .headers = {{"Location", "http://127.0.0.2:1/file"}}},
       "下载更新失败",
       false},
  };
  // Each case gets a fresh Updater. The same file response is also served at /moved, so the
  // redirect case's manifest URL answers with the 302.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.route("/latest.json", c.manifest);
    server.route("/file", c.file);
    server.route("/moved", c.file);
    host::Updater updater(settings());
    auto offer = updater.check(std::chrono::milliseconds(1000));
    if (c.fails_at_check) {
      ASSERT_FALSE(offer);
      EXPECT_NE(offer.error().find(c.error_part), std::string::npos) << offer.error();
    } else {
      ASSERT_TRUE(offer) << offer.error();
      ASSERT_TRUE(offer->has_value());
      auto installed = updater.install({});
      ASSERT_FALSE(installed);
      EXPECT_NE(installed.error().find(c.error_part), std::string::npos) << installed.error();
    }
    // Whatever step failed, the old program is intact and no partial download remains beside it.
    expect_untouched();
  }
}

// Only the statement of the offered version, this platform and the downloaded file
// verifies: an older signed build is refused whether the manifest admits its version or
// passes it off as a newer one, and a file that fails is deleted. The one that verifies
// comes last, since it replaces the program.
TEST_F(UpdaterTest, OnlyTheStatementOfANewerVersionForThisPlatformVerifies) {
  // older_build is 2 MiB from a different seed, so its digest differs from new_program's.
  const std::string older_build = program_bytes(2 << 20, 'p');
  struct Case {
    const char* name;
    std::string version;  // what the manifest says
    std::string file;     // what is served
    std::string signature;
    bool offered;
    bool installs;
  };
  // Only the version in the manifest decides `offered`: 1.3.0 and 1.4.2 are not newer than 1.4.2.
  // The signature is checked only at install, which is why "passed off as 1.5.0" is offered but
  // refused.
  const std::vector<Case> cases = {
      {"an older build under its own version", "1.3.0", older_build,
       key.sign_release("1.3.0", older_build), false, false},
      {"an older build passed off as a newer version", "1.5.0", older_build,
       key.sign_release("1.3.0", older_build), true, false},
      {"the running version again", "1.4.2", new_program, key.sign_release("1.4.2", new_program),
       false, false},
      {"signed for another platform", "1.5.0", new_program,
       key.sign_release("1.5.0", new_program, "windows-x86_64"), true, false},
      {"signed over the file's bytes alone", "1.5.0", new_program, key.sign(new_program), true,
       false},
      {"a file other than the one signed", "1.5.0", new_program + "tail",
       key.sign_release("1.5.0", new_program), true, false},
      {"the statement of this version, platform and file", "1.5.0", new_program,
       key.sign_release("1.5.0", new_program), true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.route("/latest.json", {.body = manifest(c.version, server.url("/file"), c.signature)});
    server.route("/file", {.body = c.file});
    host::Updater updater(settings());
    auto offer = updater.check(std::chrono::milliseconds(5000));
    ASSERT_TRUE(offer) << offer.error();
    EXPECT_EQ(offer->has_value(), c.offered);
    auto installed = updater.install({});
    if (c.installs) {
      ASSERT_TRUE(installed) << installed.error();
      EXPECT_EQ(testing::read_all(program), new_program);
      EXPECT_EQ(names_in(install.path("bin")), std::vector<std::string>{"vastmere"});
    } else {
      ASSERT_FALSE(installed);
      // Every offered-but-refused case ends in the same message, whether the platform, the
      // statement form or the file digest was wrong.
      if (c.offered) {
        EXPECT_EQ(installed.error(), "更新文件的签名不符，已删除下载的文件");
      }
      expect_untouched();
    }
  }
}

// A program this user cannot replace is updated through the package manager: the offer
// says so and an install refuses before downloading anything.
TEST_F(UpdaterTest, ProgramInAFolderNotOursIsManaged) {
  server.route("/latest.json", {.body = manifest("2.0.0", server.url("/file"),
                                                 key.sign_release("2.0.0", new_program))});
  server.route("/file", {.body = new_program});
  // bin is made read-only. Inside the scope, the permission bypass is dropped, so the updater
  // finds it cannot replace the program and marks the offer as managed.
  install.chmod("bin", 0555);
  {
    testing::PermissionChecksEnforced as_a_user;
    host::Updater updater(settings());
    auto offer = updater.check(std::chrono::milliseconds(5000));
    ASSERT_TRUE(offer) << offer.error();
    ASSERT_TRUE(offer->has_value());
    EXPECT_TRUE((*offer)->managed);
    auto installed = updater.install({});
    ASSERT_FALSE(installed);
    // The refusal is exactly kManagedText, and it comes before any download.
    EXPECT_EQ(installed.error(), host::Updater::kManagedText);
  }
  install.chmod("bin", 0755);
  // The server's request log shows that /file was never fetched.
  for (const auto& request : server.requests()) EXPECT_NE(request.path, "/file");
  expect_untouched();
}

TEST(HttpAddresses, OnlyHttpsOrLoopback) {
  const std::pair<const char*, bool> cases[] = {
      {"https://example.org/latest.json", true},
      {"http://127.0.0.1:8080/latest.json", true},
      {"http://localhost/x", true},
      {"http://[::1]:9/x", true},
      {"http://example.org/latest.json", false},
      {"http://127.0.0.1.example.org/x", false},
      {"ftp://127.0.0.1/x", false},
      {"file:///etc/passwd", false},
      {"not an address", false},
  };
  for (const auto& [url, allowed] : cases) {
    EXPECT_EQ(platform::http_address_refusal(url).empty(), allowed) << url;
  }
}

// Feedback goes as one JSON POST to the service's fixed path; the service's answer is
// handed back whatever its status, and a redirect is not followed.
TEST(FeedbackOperation, PostsTheDocumentAndReturnsTheAnswer) {
  ScriptedHttpServer service;
  testing::RecordingHost recording;
  host::Deployment values;
  // The deployment's feedback address is the server's root. The operation posts to
  // /api/feedback/vastmere below it.
  values.feedback = service.url("/");
  host::HostOperations operations(recording, values);
  const Json document = {
      {"contact", "a@b.c"}, {"text", "迁移很好用"}, {"type", "suggest"}, {"version", "1.4.2"}};

  // run() returns true once the operation is accepted and answers later through the callback. The
  // promise makes each submit block until that answer arrives.
  auto submit = [&] {
    std::promise<std::pair<bool, Json>> answer;
    EXPECT_TRUE(
        operations.run("feedback.submit", {{"document", document}}, [&](bool ok, Json value) {
          answer.set_value({ok, value});
        }));
    return answer.get_future().get();
  };
  service.route("/api/feedback/vastmere", {.body = R"({"ok":true,"id":"F-17"})"});
  auto [ok, value] = submit();
  ASSERT_TRUE(ok) << value;
  // The answer is handed back as the raw body text with the status, not parsed.
  EXPECT_EQ(value, (Json{{"body", R"({"ok":true,"id":"F-17"})"}, {"status", 200}}));
  const auto requests = service.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].headers.at("content-type"), "application/json");
  EXPECT_EQ(parse_json_text(requests[0].body).value(), document);

  service.route("/api/feedback/vastmere",
                {.status = 307, .headers = {{"Location", service.url("/elsewhere")}}});
  // A 307 still counts as ok, with its status passed through. The request count rises only to two,
  // so /elsewhere was never requested.
  std::tie(ok, value) = submit();
  ASSERT_TRUE(ok) << value;
  EXPECT_EQ(value["status"], 307);
  EXPECT_EQ(service.requests().size(), 2u);

  // With no answer at all, ok is false and the value is an error string that contains the
  // network-failure fragment.
  service.route("/api/feedback/vastmere", {.status = 0});  // closes without answering
  std::tie(ok, value) = submit();
  EXPECT_FALSE(ok);
  EXPECT_NE(value.get<std::string>().find("网络请求失败"), std::string::npos) << value;
}

}  // namespace
}  // namespace vastmere
