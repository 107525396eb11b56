// A private data directory that a death test's child process shares with its parent.
// Death tests here run in the "threadsafe" style: the child is a fresh run of the test
// program, so process-wide state that earlier tests set in the parent (the session log
// path, the crash hook) starts unset in it. The child re-runs the fixture too, and finds
// the parent's directory through the environment instead of making its own.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/environment.h"

namespace vastmere::testing {

class SharedDataHomeTest : public ::testing::Test {
 protected:
  static constexpr const char* kInheritedScratch = "VASTMERE_TEST_SHARED_SCRATCH";

  void SetUp() override {
    saved_style_ = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    if (const auto inherited = get_env(kInheritedScratch)) {
      scratch_ = *inherited;  // the death test's child
    } else {
      owner_ = true;
      const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
      std::string name = std::string("vastmere-") + test->test_suite_name() + "-" + test->name() +
                         "-" + std::to_string(std::random_device{}());
      for (char& c : name) {
        if (c == '/') c = '_';  // parameterised test names
      }
      scratch_ = std::filesystem::temp_directory_path() / name;
      std::filesystem::remove_all(scratch_);
      std::filesystem::create_directories(scratch_);
      set_env(kInheritedScratch, scratch_.string());
      saved_ = get_env(kDataHomeVariable);
    }
    set_env(kDataHomeVariable, (scratch_ / "data").string());
  }

  void TearDown() override {
    GTEST_FLAG_SET(death_test_style, saved_style_);
    if (!owner_) return;
    unset_env(kInheritedScratch);
    if (saved_) {
      set_env(kDataHomeVariable, *saved_);
    } else {
      unset_env(kDataHomeVariable);
    }
    std::filesystem::remove_all(scratch_);
  }

  std::filesystem::path logs_dir() const { return scratch_ / "data" / "com.vastmere.app" / "logs"; }

  static std::string contents(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // The file's lines without their line feeds; a last line without one counts too.
  static std::vector<std::string> lines(const std::filesystem::path& file) {
    std::vector<std::string> result;
    std::istringstream in(contents(file));
    for (std::string line; std::getline(in, line);) result.push_back(line);
    return result;
  }

 private:
  std::filesystem::path scratch_;
  std::string saved_style_;
  bool owner_ = false;
  std::optional<std::string> saved_;
};

}  // namespace vastmere::testing
