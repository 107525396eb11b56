// The AI channel's reading of the scan tables over real walks: the ordered index must follow
// every change a walk or a refresh makes to the tables, including changes that keep the
// number of directories.
#include "app/scan_tables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "scan/directory_refresh.h"
#include "scan/walker.h"
#include "support/data_home.h"
#include "support/native_path.h"
#include "support/recording_host.h"
#include "support/temp_tree.h"

namespace vastmere {
namespace {

using Keys = std::vector<std::string>;

class ScanTablesTest : public testing::DataHomeTest {
 protected:
  Keys children(const std::string& key) {
    Keys out;
    read_scan_tables(state_, [&](const aichannel::DirectoryTables& tables) {
      tables.for_each_child(
          key, [&](std::string_view child, aichannel::Totals) { out.emplace_back(child); });
    });
    return out;
  }

  scan::ScanState state_;
  testing::RecordingHost host_;
  scan::WalkPolicy unpaced_{.paced = false, .background = false};
};

TEST_F(ScanTablesTest, ChildrenFollowAWalkAndAForcedRefresh) {
  testing::TempTree tree("tables");
  tree.file("a/old/f", 100);
  tree.file("a/keep/g", 10);
  tree.file("a-b/h", 10);
  const std::string a = tree.path("a");

  scan::WalkRequest request;
  request.roots = {tree.root()};
  scan::walk(
      state_, request, [](std::vector<scan::ScanEntry>&&) {}, unpaced_);
  // The tables are read by key: lower case on Windows.
  const std::string root_key = testing::native_key(tree.root());
  const std::string a_key = testing::native_key(a);
  const auto key_below = [&](const char* name) { return testing::native_join(a_key, name); };
  EXPECT_EQ(children(root_key), (Keys{a_key, testing::native_key(tree.path("a-b"))}));
  EXPECT_EQ(children(a_key), (Keys{key_below("keep"), key_below("old")}));

  // The refresh erases three keys and records three: only the generation tells.
  std::filesystem::rename(tree.path("a/old"), tree.path("a/new"));
  ASSERT_TRUE(scan::request_refresh(state_, host_, a, true, unpaced_).is_ok());
  ASSERT_TRUE(host_.wait_until([](const std::vector<testing::RecordingHost::Event>& events) {
    return std::count(events.begin(), events.end(),
                      testing::RecordingHost::Event("scan-refresh-running", false)) > 0;
  }));
  {
    std::lock_guard lock(state_.control_mutex);
    ASSERT_FALSE(state_.control.refreshing);
  }
  EXPECT_EQ(children(a_key), (Keys{key_below("keep"), key_below("new")}));
  EXPECT_EQ(children(root_key), (Keys{a_key, testing::native_key(tree.path("a-b"))}));
}

}  // namespace
}  // namespace vastmere
