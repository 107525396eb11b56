// Reading one directory with FindFirstFileExW (basic information, large fetch) and
// measuring its entries as a walk counts them: reparse points (links, junctions, mounted
// volumes) are never followed and count nothing; a file's allocated size is its size
// rounded up to whole clusters, except that files of 1 MiB or more are opened for the
// size the volume reports and for their hard-link identity. Shared by listings and subtree
// walks; one listing belongs to one thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/expected.h"
#include "platform/file_system.h"
#include "platform/win32/windows_api.h"

namespace vastmere::platform {

// Files of this size or more are opened for their allocation and identity.
inline constexpr std::uint64_t kAccurateSizeThreshold = 1 << 20;

// Bytes per cluster of the volume holding `path`, 0 when unknown; asked once per volume
// for the life of the process.
std::uint64_t cluster_size(const std::string& path);

// Whether the attributes mark a cloud file's placeholder, whose data is not on this disk.
bool is_cloud_placeholder(DWORD attributes);

// The allocated size from the listing alone: the size rounded up to whole clusters, or the
// size itself for a sparse or compressed file, an empty one, or an unknown cluster size.
std::uint64_t listed_allocation(std::uint64_t size, DWORD attributes, std::uint64_t cluster);

// What the attributes, size and time of an entry say. The entry's system path is
// `directory` joined with `name` (or `directory` alone when `name` is empty), opened only
// for a file of kAccurateSizeThreshold or more.
void fill_entry(DWORD attributes, std::uint64_t size, const FILETIME& last_write,
                std::uint64_t volume, std::uint64_t cluster, std::wstring_view directory,
                std::wstring_view name, EntryInfo& info);

class FindListing final : public DirectoryListing {
 public:
  // Lists the directory at the system path `directory`; entries get `volume` as theirs. A
  // directory without any entry (a volume's empty root) is an empty listing.
  static Expected<std::unique_ptr<FindListing>, DWORD> open(std::wstring directory,
                                                            std::uint64_t volume,
                                                            std::uint64_t cluster);
  FindListing(const FindListing&) = delete;
  FindListing& operator=(const FindListing&) = delete;
  ~FindListing() override;

  bool next(std::string_view& name, EntryInfo& info) override;
  // The last entry's name as the system gave it, which UTF-8 may not carry whole.
  const wchar_t* system_name() const { return data_.cFileName; }

 private:
  FindListing(std::wstring directory, std::uint64_t volume, std::uint64_t cluster)
      : directory_(std::move(directory)), volume_(volume), cluster_(cluster) {}

  std::wstring directory_;
  std::uint64_t volume_;
  std::uint64_t cluster_;
  HANDLE search_ = INVALID_HANDLE_VALUE;
  bool pending_ = false;  // data_ holds an entry not yet returned
  WIN32_FIND_DATAW data_{};
  std::string name_;
};

}  // namespace vastmere::platform
