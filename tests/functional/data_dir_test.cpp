#include "core/data_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "support/environment.h"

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
    saved_ = testing::get_env(testing::kDataHomeVariable);
  }
  void TearDown() override {
    if (saved_) {
      testing::set_env(testing::kDataHomeVariable, *saved_);
    } else {
      testing::unset_env(testing::kDataHomeVariable);
    }
    std::filesystem::remove_all(base_);
  }

  std::filesystem::path base_;
  std::optional<std::string> saved_;
};

TEST_F(DataDirTest, CreatesTheDirectoryWithItsParents) {
  const auto home = base_ / "a" / "b";
  testing::set_env(testing::kDataHomeVariable, home.string());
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
  testing::set_env(testing::kDataHomeVariable, file.string());
  auto dir = data_directory();
  ASSERT_FALSE(dir);
#ifdef _WIN32
  // The system's text is Windows' own (and in the system's language).
  const std::string prefix = "无法创建数据目录：";
  EXPECT_TRUE(dir.error().starts_with(prefix)) << dir.error();
  EXPECT_GT(dir.error().size(), prefix.size()) << dir.error();
#else
  EXPECT_EQ(dir.error(), "无法创建数据目录：Not a directory");
#endif
}

}  // namespace
}  // namespace vastmere
