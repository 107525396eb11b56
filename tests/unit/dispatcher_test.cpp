/*
 * Exercises the command dispatcher in several ways: the fixed command table with its lanes,
 * refusal of unknown names and bad arguments before any handler runs, channel arguments turning
 * into host messages, and pool work running apart from quick work. It also covers how start
 * options read the no-focus flag. Each dispatcher test builds a Dispatcher on a RecordingHost and
 * registers handlers with handle. It then goes through call, which blocks until invoke hands back
 * a Reply.
 */
#include "core/dispatcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <set>
#include <thread>

#include "app/application.h"

namespace vastmere {
namespace {

// Records what handlers send to the page.
class RecordingHost : public HostServices {
 public:
  void emit(std::string_view, const Json&) override {}
  // Guarded by the mutex because handlers can run on dispatcher threads other than the test's, as
  // the pool test shows. Only channel messages are kept; the other host calls are accepted and
  // dropped.
  void send_channel_message(std::string_view id, const Json& message) override {
    std::lock_guard lock(mutex);
    channel_messages.emplace_back(std::string(id), message);
  }
  bool show_main_window(bool) override { return true; }
  void exit_application(int) override {}

  std::mutex mutex;
  std::vector<std::pair<std::string, Json>> channel_messages;
};

// Turns the callback-style invoke into a blocking call: the reply callback fills the promise and
// the future waits on it. If invoke never called back, the test would hang here.
Reply call(Dispatcher& dispatcher, std::string name, Json args) {
  std::promise<Reply> promise;
  dispatcher.invoke(std::move(name), std::move(args),
                    [&promise](const Reply& reply) { promise.set_value(reply); });
  return promise.get_future().get();
}

TEST(CommandTable, HoldsTheTwentyEightDistinctNamesAndExtensionsBesideThem) {
  std::set<std::string_view> names;
  for (const CommandSpec& spec : command_table()) names.insert(spec.name);
  // The table may list a name more than once, so its entries are reduced to a set before counting
  // the 28 distinct names.
  EXPECT_EQ(names.size(), 28u);
  EXPECT_NE(find_command("recycle_delete"), nullptr);
  EXPECT_EQ(find_command("recycle_delete")->lane, Lane::kPool);
  EXPECT_EQ(find_command("scan_stop")->lane, Lane::kQuick);
  for (const CommandSpec& spec : extension_commands()) {
    EXPECT_TRUE(names.insert(spec.name).second) << spec.name << " is named twice";
    // Pointers are compared, so find_command must return the extension's own entry and not an
    // equal entry found elsewhere.
    EXPECT_EQ(find_command(spec.name), &spec);
  }
  // Found by name, whether it lives in the table or among the extensions.
  EXPECT_NE(find_command("scan_set_full_speed"), nullptr);
}

TEST(Dispatcher, AnswersNamesWithoutHandlerAsUnknown) {
  RecordingHost host;
  Dispatcher dispatcher(host);
  std::atomic<int> runs = 0;
  dispatcher.handle("scan_stop", [&](const CommandArgs&) {
    ++runs;
    return Reply::ok();
  });
  // Near misses, the empty name, a case change and a name with no handler registered here all get
  // the same text with the name appended. The scan_stop handler never runs for any of them.
  for (const char* name : {"scan_stap", "no_such_command", "", "watch_stop", "SCAN_STOP"}) {
    Reply reply = call(dispatcher, name, Json::object());
    EXPECT_FALSE(reply.is_ok()) << name;
    EXPECT_EQ(reply.error_text(), std::string("unknown command: ") + name);
  }
  EXPECT_EQ(runs, 0);
  // Only the exact registered name reaches the handler, and it counts one run.
  EXPECT_TRUE(call(dispatcher, "scan_stop", Json::object()).is_ok());
  EXPECT_EQ(runs, 1);
}

TEST(Dispatcher, RefusesMissingOrMistypedArgumentsWithoutRunningTheHandler) {
  RecordingHost host;
  Dispatcher dispatcher(host);
  std::atomic<int> runs = 0;
  dispatcher.handle("scan_start", [&](const CommandArgs& args) {
    ++runs;
    return Reply::ok(Json{{"roots", args.strings("roots")}, {"full", args.boolean("full")}});
  });
  struct Case {
    Json args;
    std::string error;
  };
  // Each case fails at the first problem found: roots is reported before full, and presence before
  // type. A null args value counts as having no members at all.
  const Case cases[] = {
      {Json::object(), "command scan_start is missing argument \"roots\""},
      {Json(nullptr), "command scan_start is missing argument \"roots\""},
      {{{"roots", {"/"}}}, "command scan_start is missing argument \"full\""},
      {{{"roots", "/"}, {"full", true}},
       "command scan_start: argument \"roots\" must be an array of strings"},
      {{{"roots", {"/", 1}}, {"full", true}},
       "command scan_start: argument \"roots\" must be an array of strings"},
      {{{"roots", {"/"}}, {"full", "yes"}},
       "command scan_start: argument \"full\" must be a boolean"},
      // A NUL would cut the path short at the system call: refused before anything runs.
      {{{"roots", {"/", std::string("/tmp/x\0", 7)}}, {"full", true}},
       "command scan_start: argument \"roots\" is not a usable path: it contains a NUL "
       "character"},
  };
  for (const Case& c : cases) {
    Reply reply = call(dispatcher, "scan_start", c.args);
    EXPECT_FALSE(reply.is_ok()) << c.args.dump();
    EXPECT_EQ(reply.error_text(), c.error) << c.args.dump();
  }
  EXPECT_EQ(runs, 0);

  // The unlisted member x is ignored, and the reply shows roots and full exactly as the typed
  // accessors returned them.
  Reply ok = call(dispatcher, "scan_start", {{"roots", {"/a", "/b"}}, {"full", false}, {"x", 1}});
  ASSERT_TRUE(ok.is_ok());
  EXPECT_EQ(ok.value().dump(), R"({"roots":["/a","/b"],"full":false})");
  EXPECT_EQ(runs, 1);
}

TEST(Dispatcher, RefusesNulInEveryPathArgument) {
  RecordingHost host;
  Dispatcher dispatcher(host);
  std::atomic<int> runs = 0;
  // Built with an explicit length of 9 so the NUL and the /y after it are kept; a plain literal
  // would stop at the NUL.
  const std::string nul_path("/tmp/x\0/y", 9);
  // Every command that takes a path, with that path replaced by one holding a NUL.
  const std::pair<const char*, Json> cases[] = {
      {"scan_priority", {{"path", nul_path}}},
      {"scan_refresh", {{"path", nul_path}}},
      {"watch_start", {{"root", nul_path}}},
      {"migrate_check", {{"src", "/a"}, {"destRoot", nul_path}}},
      {"migrate_start", {{"src", nul_path}, {"destRoot", "/b"}}},
      {"migrate_undo", {{"src", nul_path}, {"destRoot", "/b"}}},
      {"recycle_delete", {{"paths", {"/a", nul_path}}, {"progress", {{"__channel", "c"}}}}},
      {"open_in_explorer", {{"path", nul_path}, {"select", true}}},
      {"shell_context_menu", {{"path", nul_path}}},
      {"save_text_file", {{"path", nul_path}, {"contents", "x"}}},
  };
  // A handler is registered for each name so that a failed reply proves the check happened before
  // dispatch; runs stays 0 across all ten commands.
  for (const auto& [name, args] : cases) {
    dispatcher.handle(name, [&](const CommandArgs&) {
      ++runs;
      return Reply::ok();
    });
    Reply reply = call(dispatcher, name, args);
    ASSERT_FALSE(reply.is_ok()) << name;
    EXPECT_NE(reply.error_text().find("is not a usable path: it contains a NUL character"),
              std::string::npos)
        << reply.error_text();
  }
  EXPECT_EQ(runs, 0);
  // Other text may hold anything.
  dispatcher.handle("app_log",
                    [&](const CommandArgs& args) { return Reply::ok(args.string("msg")); });
  // msg is plain text rather than a path, so the same bytes pass and the handler runs.
  EXPECT_TRUE(call(dispatcher, "app_log", {{"level", "info"}, {"msg", nul_path}}).is_ok());
}

TEST(Dispatcher, ChannelArgumentsCarryMessagesToTheHost) {
  RecordingHost host;
  Dispatcher dispatcher(host);
  dispatcher.handle("recycle_delete", [](const CommandArgs& args) {
    Channel progress = args.channel("progress");
    for (const std::string& path : args.strings("paths")) progress.send(Json{{"current", path}});
    return Reply::ok(Json::array());
  });
  // A progress value that is not a channel object is refused.
  EXPECT_FALSE(call(dispatcher, "recycle_delete", {{"paths", {"/a"}}, {"progress", 7}}).is_ok());
  // Each path sends one message on the channel named c1, so two paths give two host messages in
  // order, the second carrying /b.
  Reply reply = call(dispatcher, "recycle_delete",
                     {{"paths", {"/a", "/b"}}, {"progress", {{"__channel", "c1"}}}});
  ASSERT_TRUE(reply.is_ok());
  ASSERT_EQ(host.channel_messages.size(), 2u);
  EXPECT_EQ(host.channel_messages[0].first, "c1");
  EXPECT_EQ(host.channel_messages[1].second["current"], "/b");
}

TEST(Dispatcher, PoolCommandsDoNotHoldUpQuickOnes) {
  RecordingHost host;
  Dispatcher dispatcher(host);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::thread::id quick_thread;
  std::thread::id pool_thread;
  // Holds its worker by waiting on the shared future until the test releases it.
  dispatcher.handle("list_volumes", [&](const CommandArgs&) {
    pool_thread = std::this_thread::get_id();
    released.wait();
    return Reply::ok(Json::array());
  });
  dispatcher.handle("scan_status", [&](const CommandArgs&) {
    quick_thread = std::this_thread::get_id();
    return Reply::ok(false);
  });
  std::promise<Reply> slow;
  dispatcher.invoke("list_volumes", Json::object(),
                    [&slow](const Reply& reply) { slow.set_value(reply); });
  // The blocked pool command must not keep the quick one from answering.
  EXPECT_TRUE(call(dispatcher, "scan_status", Json::object()).is_ok());
  // Releasing only after the quick reply came back shows the two ran at the same time; had they
  // shared a thread, the call above would never return.
  release.set_value();
  EXPECT_TRUE(slow.get_future().get().is_ok());
  // Both ids are written before their replies are set, and both futures have resolved by now, so
  // the values read here are final.
  EXPECT_NE(quick_thread, pool_thread);
}

// The exception becomes an error reply carrying the exception's text, so the callback still runs
// and call does not hang.
TEST(Dispatcher, AHandlerThatThrowsStillAnswers) {
  RecordingHost host;
  Dispatcher dispatcher(host);
  dispatcher.handle("diag_report",
                    [](const CommandArgs&) -> Reply { throw std::runtime_error("broken"); });
  Reply reply = call(dispatcher, "diag_report", Json::object());
  EXPECT_FALSE(reply.is_ok());
  EXPECT_EQ(reply.error_text(), "broken");
}

TEST(StartOptions, NoFocusMatchesOnlyTheWholeArgument) {
  struct Case {
    std::vector<std::string> args;
    bool no_focus;
  };
  const Case cases[] = {
      {{}, false},
      {{"--no-focus"}, true},
      {{"other", "--no-focus"}, true},
      {{"--no-focus=1"}, false},
      {{"--NO-FOCUS"}, false},
      {{"x--no-focus"}, false},
      {{" --no-focus"}, false},
  };
  for (const Case& c : cases) {
    // Only an argument equal to --no-focus sets the flag, at any position; a suffix, prefix, case
    // change or leading space does not.
    EXPECT_EQ(parse_start_options(c.args).no_focus, c.no_focus) << ::testing::PrintToString(c.args);
  }
}

}  // namespace
}  // namespace vastmere
