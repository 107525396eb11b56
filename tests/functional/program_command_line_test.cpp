// The program's command-line conventions, on the real program: what goes to standard
// output or standard error, and the exit status.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "app/command_line.h"
#include "support/file_contents.h"
#include "support/temp_tree.h"

namespace vastmere {
namespace {

// status stays -1 unless the shell reports a normal exit; out and err hold the whole captured
// streams.
struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs the program with `args` (shell words, quoted by the caller) and a data directory of
// its own.
Outcome run_program(const std::string& args) {
  // Each run gets a fresh temporary tree, so neither the captured files nor the data directory
  // carry over from one run to the next.
  testing::TempTree work("cli");
  const std::string out = work.path("out");
  const std::string err = work.path("err");
  // XDG_DATA_HOME points at a private directory and DISPLAY is set empty. The program path and
  // capture files are single-quoted, but args is spliced in bare so the shell splits it into
  // words. stdin comes from /dev/null, so the program gets end of input at once instead of
  // waiting.
  const std::string command = "XDG_DATA_HOME='" + work.path("data") + "' DISPLAY= '" +
                              std::string(VASTMERE_PROGRAM) + "' " + args + " >'" + out + "' 2>'" +
                              err + "' </dev/null";
  const int raw = std::system(command.c_str());
  Outcome outcome;
  // std::system returns a wait status, not the exit code; a run killed by a signal counts as -1.
  outcome.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  outcome.out = testing::read_all(out);
  outcome.err = testing::read_all(err);
  return outcome;
}

TEST(ProgramCommandLine, HelpAndVersionGoToStandardOutput) {
  const Outcome version = run_program("--version");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "vastmere " VASTMERE_VERSION "\n");
  EXPECT_EQ(version.err, "");

  struct Case {
    const char* args;
    const char* first_line;
  };
  const Case cases[] = {
      {"--help", "Vastmere " VASTMERE_VERSION " - see where the space on your disks goes."},
      {"-h", "Vastmere " VASTMERE_VERSION " - see where the space on your disks goes."},
      {"serve --help", "usage: vastmere serve [--port N] [--no-open]"},
      {"scan --help", "usage: vastmere scan ROOT... [--incremental] [--polite] [--json]"},
  };
  for (const Case& c : cases) {
    const Outcome help = run_program(c.args);
    EXPECT_EQ(help.status, 0) << c.args;
    // Only the first line is compared: find gives npos when there is no newline, and substr then
    // takes the whole output.
    EXPECT_EQ(help.out.substr(0, help.out.find('\n')), c.first_line) << c.args;
    EXPECT_EQ(help.err, "") << c.args;
  }
}

TEST(ProgramCommandLine, UsageErrorsExitTwoWithTheUsageOnStandardError) {
  struct Case {
    const char* args;
    const char* problem;
    const char* usage;
  };
  const Case cases[] = {
      {"--frobnicate", "unknown option: --frobnicate", "usage: vastmere [--no-focus] [DIR]"},
      {"-x /tmp", "unknown option: -x", "usage: vastmere [--no-focus] [DIR]"},
      {"serve --verbose", "unknown option: --verbose", "usage: vastmere [--no-focus] [DIR]"},
      {"serve --port 70000", "invalid port: 70000", "usage: vastmere [--no-focus] [DIR]"},
      {"serve --port", "--port needs a number", "usage: vastmere [--no-focus] [DIR]"},
      {"scan", "missing ROOT", "usage: vastmere scan ROOT..."},
      {"scan --json", "missing ROOT", "usage: vastmere scan ROOT..."},
      {"scan /tmp --fast", "unknown option: --fast", "usage: vastmere scan ROOT..."},
  };
  for (const Case& c : cases) {
    const Outcome outcome = run_program(c.args);
    // Every usage error exits 2 and leaves standard output empty, which sets it apart from the
    // missing-directory exit of 1 tested below.
    EXPECT_EQ(outcome.status, 2) << c.args;
    EXPECT_EQ(outcome.out, "") << c.args;
    // stderr must begin with the problem line followed directly by the usage line; later text is
    // free. serve errors show the top-level usage, while scan errors show the scan usage.
    EXPECT_TRUE(outcome.err.starts_with(std::string(c.problem) + "\n" + c.usage)) << c.args << ":\n"
                                                                                  << outcome.err;
  }
}

TEST(ProgramCommandLine, AMissingStartDirectoryIsAnError) {
  const Outcome outcome = run_program("/no/such/dir");
  // A start directory that does not exist is a runtime error with status 1, and the message ends
  // in the path as given.
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.err, "目录不存在：/no/such/dir\n");
}

TEST(CommandLine, StartScopeIsTheRealFolder) {
  testing::TempTree tree("scope");
  tree.file("photos/a.jpg", 10);
  tree.symlink(tree.path("photos"), "link");
  EXPECT_EQ(start_scope_of(tree.path("photos")).value(), tree.path("photos"));
  // A trailing slash is dropped, and the link is resolved to the folder it points at.
  EXPECT_EQ(start_scope_of(tree.path("photos/")).value(), tree.path("photos"));
  EXPECT_EQ(start_scope_of(tree.path("link")).value(), tree.path("photos"));
  // A file manager may pass a file: its folder is meant.
  EXPECT_EQ(start_scope_of(tree.path("photos/a.jpg")).value(), tree.path("photos"));
  EXPECT_FALSE(start_scope_of(tree.path("missing")));
  // A missing path gives an empty result whose error is the same text the program prints.
  EXPECT_EQ(start_scope_of(tree.path("missing")).error(), "目录不存在：" + tree.path("missing"));
}

}  // namespace
}  // namespace vastmere
