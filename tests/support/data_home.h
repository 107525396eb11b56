// A private data directory for one test: the data-home variable (XDG_DATA_HOME, or APPDATA
// on Windows) points into a fresh scratch directory, and both are put back as they were
// when the test ends.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>

#include "support/environment.h"

namespace vastmere::testing {

class DataHomeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string("vastmere-") + test->test_suite_name() + "-" + test->name() +
                       "-" + std::to_string(std::random_device{}());
    for (char& c : name) {
      if (c == '/') c = '_';  // parameterised test names
    }
    scratch_ = std::filesystem::temp_directory_path() / name;
    std::filesystem::remove_all(scratch_);
    std::filesystem::create_directories(scratch_);
    saved_ = get_env(kDataHomeVariable);
    set_data_home(scratch_ / "data");
  }

  void TearDown() override {
    if (saved_) {
      set_env(kDataHomeVariable, *saved_);
    } else {
      unset_env(kDataHomeVariable);
    }
    std::filesystem::remove_all(scratch_);
  }

  void set_data_home(const std::filesystem::path& home) {
    set_env(kDataHomeVariable, home.string());
  }
  // A plain file where the data directory's parent should be: the directory cannot be
  // created.
  void break_data_home() {
    const auto file = scratch_ / "not-a-directory";
    std::ofstream(file) << "x";
    set_data_home(file);
  }

  // Where the application keeps its files with the default data home of the test.
  std::filesystem::path data_dir() const { return scratch_ / "data" / "com.vastmere.app"; }
  const std::filesystem::path& scratch() const { return scratch_; }

  static std::string contents(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  static void put(const std::filesystem::path& file, const std::string& text) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
  }

 private:
  std::filesystem::path scratch_;
  std::optional<std::string> saved_;
};

}  // namespace vastmere::testing
