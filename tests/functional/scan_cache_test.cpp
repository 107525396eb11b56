// read_scan_cache and write_scan_cache through the dispatcher, on a private data
// directory.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <set>

#include "core/dispatcher.h"
#include "scan/scan_cache.h"
#include "support/data_home.h"
#include "support/recording_host.h"

namespace vastmere {
namespace {

namespace fs = std::filesystem;

// Each test registers the scan-cache commands on its own dispatcher, over a host that records what
// is sent to it.
class ScanCacheTest : public testing::DataHomeTest {
 protected:
  void SetUp() override {
    DataHomeTest::SetUp();
    scan::register_scan_cache_commands(dispatcher_);
  }

  // Blocks until the reply: the callback fulfils a promise and get() waits, so this works whether
  // the dispatcher answers on this thread or on another.
  Reply call(std::string name, Json args) {
    std::promise<Reply> promise;
    dispatcher_.invoke(std::move(name), std::move(args),
                       [&promise](const Reply& reply) { promise.set_value(reply); });
    return promise.get_future().get();
  }
  Reply write(const std::string& text) { return call("write_scan_cache", {{"json", text}}); }
  Reply read(const std::string& which) { return call("read_scan_cache", {{"which", which}}); }

  // The reply's text, "null" for a null reply, or "error: ..." for an error.
  std::string shown(const Reply& reply) {
    // Errors are tested first, so value() is only read from a successful reply.
    if (!reply.is_ok()) return "error: " + reply.error_text();
    if (reply.value().is_null()) return "null";
    return reply.value().get<std::string>();
  }

  // The program promises its own prefix and then the system's reason, in the system's
  // words: the reason must be there, whatever its wording.
  static ::testing::AssertionResult has_reason(const std::string& shown,
                                               const std::string& prefix) {
    // The size test demands at least one character after the prefix, so an empty reason fails.
    if (shown.starts_with(prefix) && shown.size() > prefix.size()) {
      return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << shown << " (wanted \"" << prefix << "\" and a reason)";
  }

  std::set<std::string> names_in_data_dir() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(data_dir())) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }

  fs::path current() const { return data_dir() / "scan-cache.json"; }
  fs::path previous() const { return data_dir() / "scan-cache.prev.json"; }

 private:
  testing::RecordingHost host_;
  // Declared after host_, so host_ is built first and destroyed last, outliving the dispatcher
  // that refers to it.
  Dispatcher dispatcher_{host_};
};

TEST_F(ScanCacheTest, ReadsNullBeforeAnyWrite) {
  EXPECT_EQ(shown(read("current")), "null");
  EXPECT_EQ(shown(read("prev")), "null");
}

TEST_F(ScanCacheTest, EachWriteMovesTheNewestToPrev) {
  // A successful write replies with null.
  ASSERT_EQ(shown(write(R"({"v":1,"root":"A"})")), "null");
  EXPECT_EQ(shown(read("current")), R"({"v":1,"root":"A"})");
  EXPECT_EQ(shown(read("prev")), "null");

  ASSERT_EQ(shown(write("B")), "null");
  EXPECT_EQ(contents(current()), "B");
  EXPECT_EQ(contents(previous()), R"({"v":1,"root":"A"})");

  // Text with escaped high bytes must be stored and read back byte for byte.
  ASSERT_EQ(shown(write("C \xe7\xbc\x93\xe5\xad\x98")), "null");
  EXPECT_EQ(contents(current()), "C \xe7\xbc\x93\xe5\xad\x98");
  EXPECT_EQ(contents(previous()), "B");
  // After three writes only the two named files remain: the oldest content is gone, and no
  // temporary file is left behind.
  EXPECT_EQ(names_in_data_dir(),
            (std::set<std::string>{"scan-cache.json", "scan-cache.prev.json"}));
}

TEST_F(ScanCacheTest, OnlyPrevSelectsThePreviousFile) {
  ASSERT_EQ(shown(write("older")), "null");
  ASSERT_EQ(shown(write("newest")), "null");
  // Only the exact string "prev" selects the previous file; an empty string, upper case, a
  // trailing space or any other word all read the current one.
  const std::pair<const char*, const char*> cases[] = {
      {"current", "newest"}, {"prev", "older"},   {"", "newest"},
      {"PREV", "newest"},    {"prev ", "newest"}, {"anything", "newest"},
  };
  for (const auto& [which, expected] : cases) {
    EXPECT_EQ(shown(read(which)), expected) << "which = \"" << which << "\"";
  }
}

TEST_F(ScanCacheTest, RefusesContentOverTheLimitBeforeTouchingAnyFile) {
  ASSERT_EQ(shown(write("A")), "null");
  ASSERT_EQ(shown(write("B")), "null");

  std::string text(scan::kScanCacheMaxBytes + 1, 'x');
  // One byte over kScanCacheMaxBytes is refused before rotation, so both files keep B and A.
  EXPECT_EQ(shown(write(text)), "error: 扫描缓存过大");
  EXPECT_EQ(contents(current()), "B");
  EXPECT_EQ(contents(previous()), "A");

  // Exactly the limit is still a cache, written and read back whole.
  text.pop_back();
  // After pop_back the length equals the limit exactly; the write is accepted and rotates B into
  // prev.
  ASSERT_EQ(shown(write(text)), "null");
  EXPECT_EQ(read("current").value(), text);
  EXPECT_EQ(contents(previous()), "B");
}

TEST_F(ScanCacheTest, ReportsFilesThatCannotBeReturned) {
  put(current(), std::string(scan::kScanCacheMaxBytes + 1, ' '));
  // Reading applies the same limit to a file placed there directly, and wraps the error in its own
  // read prefix.
  EXPECT_EQ(shown(read("current")), "error: 读取缓存失败：扫描缓存过大");

  put(previous(), "{\"root\":\"\xff\"}");
  const std::string not_utf8 = shown(read("prev"));
  EXPECT_TRUE(not_utf8.starts_with("error: 读取缓存失败：")) << not_utf8;
  EXPECT_GT(not_utf8.size(), std::string("error: 读取缓存失败：").size());

  fs::remove(previous());
  // A directory at the prev path makes the read fail, and the system's reason must follow the
  // prefix.
  fs::create_directory(previous());
  EXPECT_TRUE(has_reason(shown(read("prev")), "error: 读取缓存失败："));
}

TEST_F(ScanCacheTest, AFailedWriteReportsItAndKeepsThePreviousCache) {
  ASSERT_EQ(shown(write("A")), "null");
  ASSERT_EQ(shown(write("B")), "null");
  fs::remove(current());
  fs::create_directory(current());  // the new file cannot take its place
  // current was removed, so B is gone; the failed write of C must not rotate anything, leaving
  // prev as A.
  EXPECT_TRUE(has_reason(shown(write("C")), "error: 写入缓存失败："));
  EXPECT_EQ(contents(previous()), "A");
  EXPECT_TRUE(fs::is_directory(current()));
  // A failed write leaves no stray temporary file beside the two names.
  EXPECT_EQ(names_in_data_dir(),
            (std::set<std::string>{"scan-cache.json", "scan-cache.prev.json"}));
}

TEST_F(ScanCacheTest, PassesOnTheDataDirectoryFailure) {
  break_data_home();
  // Both the write and the two reads surface the data-directory error unchanged rather than a
  // cache-specific one.
  for (const Reply& reply : {write("A"), read("current"), read("prev")}) {
    ASSERT_FALSE(reply.is_ok());
    EXPECT_TRUE(has_reason(reply.error_text(), "无法创建数据目录："));
  }
}

}  // namespace
}  // namespace vastmere
