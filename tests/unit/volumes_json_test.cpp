/*
 * Checks that volumes_to_json writes one JSON object per volume record, with keys in record order,
 * and writes an empty list as [].
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "scan/volumes_command.h"

namespace vastmere::scan {
namespace {

TEST(VolumesToJson, MembersInRecordOrder) {
  std::vector<platform::VolumeRecord> volumes(2);
  // The uint64 maximum must come out as the exact integer, and the non-ASCII label as its UTF-8
  // text.
  volumes[0] = {"C:\\", "系统", "NTFS", 123, std::numeric_limits<std::uint64_t>::max()};
  volumes[1] = {"/media/u/My Disk", "", "", 0, 0};
  EXPECT_EQ(volumes_to_json(volumes).dump(),
            R"([{"mount":"C:\\","label":"系统","fs":"NTFS","free_bytes":123,)"
            R"("total_bytes":18446744073709551615},)"
            R"({"mount":"/media/u/My Disk","label":"","fs":"","free_bytes":0,"total_bytes":0}])");
  EXPECT_EQ(volumes_to_json({}).dump(), "[]");
}

}  // namespace
}  // namespace vastmere::scan
