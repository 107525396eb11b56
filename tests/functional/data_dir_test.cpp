#include "core/data_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace vastmere {
namespace {

class DataDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = std::filesystem::temp_directory_path() /
            ("vastmere-data-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
             "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(base_);
    std::filesystem::create_directories(base_);
    if (const char* old = std::getenv("XDG_DATA_HOME")) saved_ = old;
  }
  void TearDown() override {
    if (saved_) {
      setenv("XDG_DATA_HOME", saved_->c_str(), 1);
    } else {
      unsetenv("XDG_DATA_HOME");
    }
    std::filesystem::remove_all(base_);
  }

  std::filesystem::path base_;
  std::optional<std::string> saved_;
};

TEST_F(DataDirTest, CreatesTheDirectoryWithItsParents) {
  const auto home = base_ / "a" / "b";
  setenv("XDG_DATA_HOME", home.c_str(), 1);
  auto dir = data_directory();
  ASSERT_TRUE(dir) << dir.error();
  EXPECT_EQ(*dir, (home / "com.vastmere.app").string());
  EXPECT_TRUE(std::filesystem::is_directory(*dir));
  auto logs = logs_directory();
  ASSERT_TRUE(logs) << logs.error();
  EXPECT_TRUE(std::filesystem::is_directory(home / "com.vastmere.app" / "logs"));
}

TEST_F(DataDirTest, ReportsACreationFailureWithTheSystemText) {
  const auto file = base_ / "plain-file";
  std::ofstream(file) << "x";
  setenv("XDG_DATA_HOME", file.c_str(), 1);
  auto dir = data_directory();
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error(), "无法创建数据目录：Not a directory");
}

}  // namespace
}  // namespace vastmere
