// The full-speed choice through the dispatcher, kept in a private data directory.
#include "scan/scan_speed.h"

#include <gtest/gtest.h>

#include <future>

#include "support/data_home.h"
#include "support/recording_host.h"

namespace vastmere::scan {
namespace {

// The commands are registered against state_, so the tests can compare the replies with the
// in-memory value.
class ScanSpeedTest : public testing::DataHomeTest {
 protected:
  void SetUp() override {
    DataHomeTest::SetUp();
    register_scan_speed_commands(dispatcher_, state_);
  }

  Reply call(std::string name, Json args) {
    std::promise<Reply> promise;
    dispatcher_.invoke(std::move(name), std::move(args),
                       [&promise](const Reply& reply) { promise.set_value(reply); });
    return promise.get_future().get();
  }
  // Both set and get go through the dispatcher and block on a promise until the reply comes.
  Reply set(bool enabled) { return call("scan_set_full_speed", {{"enabled", enabled}}); }
  bool get() {
    const Reply reply = call("scan_get_full_speed", Json::object());
    EXPECT_TRUE(reply.is_ok()) << reply.error_text();
    return reply.value().get<bool>();
  }
  // What a later run of the program starts with.
  bool loaded() {
    ScanState fresh;
    fresh.full_speed = true;  // anything but a stored true must turn it off
    load_scan_speed(fresh);
    return fresh.full_speed;
  }

  ScanState state_;

 private:
  testing::RecordingHost host_;
  Dispatcher dispatcher_{host_};
};

TEST_F(ScanSpeedTest, KeepsTheChoiceForLaterRuns) {
  EXPECT_FALSE(get());
  EXPECT_FALSE(loaded());

  ASSERT_TRUE(set(true).is_ok());
  EXPECT_TRUE(get());
  EXPECT_TRUE(state_.full_speed);
  // Each set stores the choice in scan-speed.json as a single-key object.
  EXPECT_EQ(contents(data_dir() / "scan-speed.json"), R"({"fullSpeed":true})");
  EXPECT_TRUE(loaded());

  ASSERT_TRUE(set(false).is_ok());
  EXPECT_FALSE(get());
  EXPECT_EQ(contents(data_dir() / "scan-speed.json"), R"({"fullSpeed":false})");
  EXPECT_FALSE(loaded());
}

TEST_F(ScanSpeedTest, ReadsAnythingButAStoredTrueAsOff) {
  // Only the first text loads as on: an object with a boolean true, where extra keys are ignored.
  // A quoted "true", a 1, an array wrapper, a cut-off text, an empty file and invalid bytes all
  // load as off.
  const char* texts[] = {
      R"({"fullSpeed":true,"other":1})",  // the one that counts as on
      R"({"fullSpeed":"true"})",
      R"({"fullSpeed":1})",
      R"([{"fullSpeed":true}])",
      R"({"fullSpeed":tru)",
      "",
      "\xff\xfe",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    put(data_dir() / "scan-speed.json", text);
    // Pointer comparison: only the first array element is texts[0].
    EXPECT_EQ(loaded(), text == texts[0]);
  }
}

TEST_F(ScanSpeedTest, HoldsAChoiceThatCannotBeSavedForThisRunAndSaysSo) {
  break_data_home();
  const Reply reply = set(true);
  ASSERT_FALSE(reply.is_ok());
  EXPECT_TRUE(reply.error_text().starts_with("无法保存全速扫描设置：")) << reply.error_text();
  // The save failed, but state_ holds the new value, so get still reports true for this run.
  EXPECT_TRUE(get());
}

}  // namespace
}  // namespace vastmere::scan
