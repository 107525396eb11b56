// The Windows back end of the platform layer against the system it runs on (Wine in the
// build's tests): its drives, its file system, its change notifications, its sockets and
// its processes. Windows only; the Linux build leaves this file out.
#include "platform/win32/windows_api.h"
// After windows.h:
#include <shellapi.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/directory_tree.h"
#include "platform/directory_watcher.h"
#include "platform/file_copy.h"
#include "platform/file_replacement.h"
#include "platform/file_system.h"
#include "platform/log_file.h"
#include "platform/path_style.h"
#include "platform/shell.h"
#include "platform/state_files.h"
#include "platform/system.h"
#include "platform/tcp.h"
#include "platform/text_case.h"
#include "platform/volumes.h"

namespace vastmere::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Paths cross the interfaces as UTF-8; std::filesystem keeps them as UTF-16 here.
std::string utf8(const fs::path& path) {
  // u8string yields the path's UTF-8 bytes as char8_t. Copying them byte for byte into std::string
  // keeps the encoding.
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}
std::wstring wide(const std::string& text) {
  // Building the path from a u8string makes it read the bytes as UTF-8, and wstring() gives the
  // native UTF-16 form that the W calls need.
  const std::u8string u8(text.begin(), text.end());
  return fs::path(u8).wstring();
}
// The form the system's calls take for paths of any length.
std::wstring long_path(const std::string& path) { return L"\\\\?\\" + wide(path); }

std::string join(const std::string& directory, const std::string& name) {
  // Always joins with a backslash. The result is not normalised, so doubled separators stay as
  // written.
  return directory + "\\" + name;
}

std::string_view last_component_of(std::string_view path) {
  // Both separator kinds count. With no separator the whole path is the component, so "C:\a/b"
  // gives "b" and "name" gives "name".
  const auto separator = path.find_last_of("\\/");
  return separator == std::string_view::npos ? path : path.substr(separator + 1);
}

bool write_bytes(const std::string& path, std::string_view bytes) {
  // CREATE_ALWAYS truncates an existing file or makes a new one. Other readers may share the file
  // while it is written.
  HANDLE file = ::CreateFileW(long_path(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  // An empty string skips WriteFile. Otherwise the write succeeds only if one call wrote every
  // byte. The size is cast to DWORD, so callers stay under 4 GiB.
  const bool ok =
      bytes.empty() ||
      (::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
       written == bytes.size());
  ::CloseHandle(file);
  return ok;
}

std::optional<std::string> read_bytes(const std::string& path) {
  // The file is opened with every share mode, so a file that another handle holds for writing or
  // deletion can still be read.
  HANDLE file = ::CreateFileW(long_path(path).c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  // A file that cannot be opened gives nullopt, which callers tell apart from an empty file's "".
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  std::string data;
  char block[65536];
  DWORD got = 0;
  while (::ReadFile(file, block, sizeof block, &got, nullptr) && got > 0) data.append(block, got);
  ::CloseHandle(file);
  // Reading stops when ReadFile fails or returns 0 bytes at the end of the file; whatever was read
  // by then is returned.
  return data;
}

bool exists(const std::string& path) {
  // Any attributes at all mean the path exists. A failure for any reason, denied access included,
  // reads as absent.
  return ::GetFileAttributesW(long_path(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::uint64_t cluster_bytes(const std::string& path) {
  // The first three characters are taken as the drive root, so the path must start with a letter,
  // a colon and a separator.
  const std::wstring root = wide(path.substr(0, 3));
  DWORD sectors = 0, bytes = 0, free = 0, total = 0;
  if (!::GetDiskFreeSpaceW(root.c_str(), &sectors, &bytes, &free, &total)) return 0;
  // Sectors per cluster times bytes per sector gives the cluster size, for example 8 × 512 = 4096.
  // The result is 0 on failure, which the fixture's SetUp rejects.
  return static_cast<std::uint64_t>(sectors) * bytes;
}

std::string lower_ascii(std::string text) {
  // Only A to Z are lowered, by adding 32. Bytes of UTF-8 sequences pass through unchanged, so
  // this suits comparing ASCII names.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });
  return text;
}

// Removes a tree through the system's long paths; a link (junction) goes as itself, and
// what it leads to stays.
void remove_tree(const std::wstring& path) {
  // A path without attributes, whether missing or unreachable, is left alone. Failures further
  // down are not reported either.
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return;
  // The attributes are reset first because DeleteFileW refuses read-only files. The hidden and
  // system flags are cleared with them.
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    ::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    ::DeleteFileW(path.c_str());
    return;
  }
  // A directory that is a reparse point is not searched, so a junction's target keeps its content
  // and only the link goes.
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    WIN32_FIND_DATAW data{};
    HANDLE search = ::FindFirstFileW((path + L"\\*").c_str(), &data);
    if (search != INVALID_HANDLE_VALUE) {
      do {
        const std::wstring name = data.cFileName;
        // "." and ".." must be skipped, or the recursion would climb back up or loop on itself.
        if (name != L"." && name != L"..") remove_tree(path + L"\\" + name);
      } while (::FindNextFileW(search, &data));
      ::FindClose(search);
    }
  }
  ::RemoveDirectoryW(path.c_str());
}

// A directory of its own below the user's temporary folder, removed with what it holds.
class TempDir {
 public:
  TempDir() {
    // random_hex(6) adds twelve hex digits, so parallel runs get distinct directories. The wide
    // path keeps a non-ASCII temporary folder intact.
    path_ = utf8(fs::temp_directory_path() / ("vastmere-win32-" + random_hex(6)));
    fs::create_directories(fs::path(wide(path_)));
  }
  // Long paths let the destructor remove chains deeper than MAX_PATH, such as the one the walk
  // test builds.
  ~TempDir() { remove_tree(long_path(path_)); }
  // Copying is deleted so that two objects never remove the same tree.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // Returns a string joined with a backslash rather than a path, so tests pass it straight to the
  // UTF-8 interfaces.
  std::string operator/(const std::string& name) const { return join(path_, name); }

 private:
  std::string path_;
};

// Sets an environment variable for the test and puts the old value back afterwards, in
// both copies: the system's and the C runtime's.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // The old value is read through the C runtime. When the variable is unset nothing is saved,
    // and destruction then removes the variable.
    if (const char* old = std::getenv(name)) old_ = old;
    set(value);
  }
  // Restores the saved value, or clears the variable in both copies when there was none.
  ~ScopedEnv() { set(old_ ? old_->c_str() : nullptr); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

  // _putenv_s updates the C runtime's copy, which getenv reads, and SetEnvironmentVariableW
  // updates the process block, which the system's calls read. An empty value removes the runtime's
  // entry and a null one removes the system's.
  void set(const char* value) {
    ::_putenv_s(name_.c_str(), value ? value : "");
    ::SetEnvironmentVariableW(wide(name_).c_str(), value ? wide(value).c_str() : nullptr);
  }

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// The listing of one directory by name.
std::map<std::string, EntryInfo> listed(DirectoryListing& listing) {
  // Drains the listing by calling next until it returns false. Each name is copied into a key
  // because the view variable is reassigned by the next call. A repeated name keeps its first
  // entry.
  std::map<std::string, EntryInfo> entries;
  std::string_view name;
  EntryInfo info;
  while (listing.next(name, info)) entries.emplace(std::string(name), info);
  return entries;
}

// ---------------------------------------------------------------------------------------
// Volumes and the path style.

TEST(PlatformWin32Volumes, ListsTheDrivesInLetterOrderWithSpaceAndFileSystem) {
  // Each mount must be a drive root of exactly three characters: an upper-case letter, a colon and
  // a backslash.
  const auto volumes = list_volumes();
  std::vector<std::string> mounts;
  for (const auto& v : volumes) {
    mounts.push_back(v.mount);
    ASSERT_EQ(v.mount.size(), 3u) << v.mount;
    EXPECT_TRUE(v.mount[0] >= 'A' && v.mount[0] <= 'Z') << v.mount;
    EXPECT_EQ(v.mount.substr(1), ":\\") << v.mount;
    EXPECT_GT(v.total_bytes, 0u) << v.mount;
    EXPECT_LE(v.free_bytes, v.total_bytes) << v.mount;
    EXPECT_FALSE(v.fs.empty()) << v.mount;
  }
  // Wine's system drive and its drive for the Unix root.
  for (const char* drive : {"C:\\", "Z:\\"}) {
    EXPECT_NE(std::find(mounts.begin(), mounts.end(), drive), mounts.end()) << drive;
  }
  // Plain string order of such roots is letter order. The set built from the same strings must be
  // as long as the list, so no drive appears twice.
  EXPECT_TRUE(std::is_sorted(mounts.begin(), mounts.end()));
  EXPECT_EQ(std::set<std::string>(mounts.begin(), mounts.end()).size(), mounts.size());

  // The volume root the style finds for the program is one of them.
  const auto exe = current_executable_path();
  ASSERT_TRUE(exe) << exe.error();
  // The style must map the program's path to one of the listed drive roots.
  const std::string root = native_path_style().volume_root(*exe, mounts);
  EXPECT_NE(std::find(mounts.begin(), mounts.end(), root), mounts.end()) << root;
}

TEST(PlatformWin32Volumes, FolderVolumeAndMountPoints) {
  TempDir dir;
  // A directory yields its volume's file system and free space. A file, a missing path and text
  // with an embedded NUL all fail.
  const auto volume = folder_volume(dir.path());
  ASSERT_TRUE(volume) << volume.error();
  EXPECT_FALSE(volume->fs.empty());
  EXPECT_GT(volume->free_bytes, 0u);

  ASSERT_TRUE(write_bytes(dir / "file", "x"));
  EXPECT_FALSE(folder_volume(dir / "file"));
  EXPECT_FALSE(folder_volume(dir / "missing"));
  // The string is six bytes long with a NUL inside, so it cannot reach a system call unchanged and
  // must be refused.
  EXPECT_FALSE(folder_volume(std::string("C:\\a\0b", 6)));

  struct Case {
    std::string path;
    bool mount_point;
  };
  // Drive roots count as mount points however they are spelled: lower-case without a separator, or
  // with a doubled separator. Directories, files, missing paths and the Q: path do not.
  const Case cases[] = {
      {"C:\\", true},         {"c:", true},          {"Z:\\\\", true},
      {dir.path(), false},    {dir / "file", false}, {dir / "missing", false},
      {"Q:\\nowhere", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_mount_point(c.path), c.mount_point) << c.path;
}

TEST(PlatformWin32PathStyle, TheNativeStyleIsTheWindowsStyle) {
  const PathStyle& style = native_path_style();
  // The native style must be the windows_path_style() instance itself, compared by address.
  EXPECT_EQ(&style, &windows_path_style());
  EXPECT_EQ(style.name(), "windows");
  EXPECT_EQ(style.separator(), '\\');
}

// ---------------------------------------------------------------------------------------
// Listings, metadata and walks.

// 2021-06-01 12:34:56.789 UTC as a file time and in ms since 1970.
constexpr std::uint64_t kStampMs = 1622550896789ULL;
FILETIME stamp_file_time() {
  // Multiplying the milliseconds by 10000 gives the file time's 100 ns units, and the constant
  // moves the count from 1970 to the file time's own epoch. The 64-bit value is then split into
  // its low and high halves.
  const std::uint64_t value = kStampMs * 10000 + 116444736000000000ULL;
  return FILETIME{static_cast<DWORD>(value), static_cast<DWORD>(value >> 32)};
}

bool set_last_write(const std::string& path, const FILETIME& time) {
  // FILE_FLAG_BACKUP_SEMANTICS lets CreateFileW open a directory, which stamping "sub" needs.
  // FILE_WRITE_ATTRIBUTES is the only access that SetFileTime needs.
  HANDLE file = ::CreateFileW(long_path(path).c_str(), FILE_WRITE_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  // Null creation and access times leave those two unchanged, so only the last write time is set.
  const bool ok = ::SetFileTime(file, nullptr, nullptr, &time) != 0;
  ::CloseHandle(file);
  return ok;
}

class PlatformWin32Listing : public ::testing::Test {
 protected:
  static constexpr std::uint64_t kBig = (3u << 20) / 2;  // 1.5 MiB: opened for its identity

  // Each test gets the same tree: files of several sizes, an empty file, a Unicode name, a hidden
  // system file, a hard-linked pair, an unlinked file of the same size, a subdirectory and a
  // reserved directory name.
  void SetUp() override {
    // The cluster size is needed by rounded() and must be known before any size is compared.
    cluster_ = cluster_bytes(dir_.path());
    ASSERT_GT(cluster_, 0u);
    ASSERT_TRUE(write_bytes(dir_ / "plain.txt", std::string(5000, 'p')));
    ASSERT_TRUE(write_bytes(dir_ / "empty", ""));
    ASSERT_TRUE(write_bytes(dir_ / "Ünïcødé 日本 Σ.txt", std::string(10, 'u')));
    ASSERT_TRUE(write_bytes(dir_ / "hidden.sys", std::string(300, 'h')));
    // The hidden and system flags show that the listing does not filter such files out.
    ASSERT_TRUE(::SetFileAttributesW(long_path(dir_ / "hidden.sys").c_str(),
                                     FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
    ASSERT_TRUE(write_bytes(dir_ / "big.bin", std::string(kBig, 'b')));
    // The hard link gives big.bin a second name, so both names report multi_link and share one
    // identity. alone.bin has the same size and a single name.
    ASSERT_TRUE(::CreateHardLinkW(long_path(dir_ / "big link.bin").c_str(),
                                  long_path(dir_ / "big.bin").c_str(), nullptr));
    ASSERT_TRUE(write_bytes(dir_ / "alone.bin", std::string(kBig, 'a')));
    ASSERT_TRUE(::CreateDirectoryW(long_path(dir_ / "sub").c_str(), nullptr));
    ASSERT_TRUE(write_bytes(dir_ / "sub\\inner.txt", std::string(70, 'i')));
    ASSERT_TRUE(::CreateDirectoryW(long_path(dir_ / "System Volume Information").c_str(), nullptr));
    // Both a file and a directory get the fixed stamp, so listing times can be checked to the
    // millisecond.
    ASSERT_TRUE(set_last_write(dir_ / "plain.txt", stamp_file_time()));
    ASSERT_TRUE(set_last_write(dir_ / "sub", stamp_file_time()));
  }

  std::uint64_t rounded(std::uint64_t size) const {
    // Rounds up to a whole cluster. With 4096-byte clusters, 5000 gives 8192, 10 gives 4096 and 0
    // stays 0.
    return (size + cluster_ - 1) / cluster_ * cluster_;
  }

  TempDir dir_;
  std::uint64_t cluster_ = 0;
};

TEST_F(PlatformWin32Listing, ListsEveryEntryWithItsSizesKindAndTime) {
  const auto info = directory_info(dir_.path(), false);
  ASSERT_TRUE(info) << info.error();
  // list_directory takes the volume from directory_info, and each listed identity must then carry
  // that volume.
  auto listing = list_directory(dir_.path(), false, info->volume);
  ASSERT_TRUE(listing) << listing.error();
  // listed keys the entries by name, so the checks below do not depend on the order in which the
  // system lists them.
  const auto entries = listed(*listing.value());

  struct Expect {
    const char* name;
    EntryKind kind;
    std::uint64_t size;
    std::uint64_t allocated_at_least;  // exact unless the file is big
    bool multi_link;
  };
  const Expect expected[] = {
      {"plain.txt", EntryKind::kFile, 5000, rounded(5000), false},
      {"empty", EntryKind::kFile, 0, 0, false},
      {"Ünïcødé 日本 Σ.txt", EntryKind::kFile, 10, rounded(10), false},
      {"hidden.sys", EntryKind::kFile, 300, rounded(300), false},
      {"big.bin", EntryKind::kFile, kBig, kBig, true},
      {"big link.bin", EntryKind::kFile, kBig, kBig, true},
      {"alone.bin", EntryKind::kFile, kBig, kBig, false},
      {"sub", EntryKind::kDirectory, 0, 0, false},
      // Listed like any directory: leaving it out is the walkers' business.
      {"System Volume Information", EntryKind::kDirectory, 0, 0, false},
  };
  // The count check means nothing beyond the expected entries is listed, neither "." nor "..".
  EXPECT_EQ(entries.size(), std::size(expected));
  for (const auto& e : expected) {
    SCOPED_TRACE(e.name);
    const auto found = entries.find(e.name);
    ASSERT_NE(found, entries.end());
    const EntryInfo& got = found->second;
    EXPECT_EQ(got.kind, e.kind);
    EXPECT_EQ(got.size, e.size);
    // For the big files only a lower bound and cluster alignment are checked. The small ones must
    // occupy exactly their rounded size.
    if (e.size >= kBig) {
      EXPECT_GE(got.allocated, e.allocated_at_least);
      EXPECT_EQ(got.allocated % cluster_, 0u);
    } else {
      EXPECT_EQ(got.allocated, e.allocated_at_least);
    }
    EXPECT_EQ(got.multi_link, e.multi_link);
    // None of these local files is a cloud placeholder.
    EXPECT_FALSE(got.cloud);
    EXPECT_EQ(got.identity.volume, info->volume);
    EXPECT_GT(got.mtime_ms, 1500000000000u);

    // The entry's own metadata says the same.
    const auto alone = entry_info(dir_ / e.name);
    ASSERT_TRUE(alone) << alone.error();
    EXPECT_EQ(alone->kind, got.kind);
    EXPECT_EQ(alone->size, got.size);
    EXPECT_EQ(alone->allocated, got.allocated);
    EXPECT_EQ(alone->multi_link, got.multi_link);
    EXPECT_EQ(alone->mtime_ms, got.mtime_ms);
  }
  // The stamps set in SetUp come back exactly, down to the millisecond.
  EXPECT_EQ(entries.at("plain.txt").mtime_ms, kStampMs);
  EXPECT_EQ(entries.at("sub").mtime_ms, kStampMs);

  // Two names of one file are one identity; a third file is another.
  const FileIdentity one = entries.at("big.bin").identity;
  // The index must be non-zero. Both names share one identity, while alone.bin, of the same size,
  // gets another.
  EXPECT_NE(one.index, 0u);
  EXPECT_EQ(entries.at("big link.bin").identity, one);
  EXPECT_EQ(entry_info(dir_ / "big link.bin")->identity, entry_info(dir_ / "big.bin")->identity);
  EXPECT_NE(entry_info(dir_ / "alone.bin")->identity, one);

  // The reserved name is only a naming rule of the style; the listing above still includes that
  // directory.
  EXPECT_TRUE(native_path_style().is_reserved_directory_name("System Volume Information"));
  EXPECT_FALSE(native_path_style().is_reserved_directory_name("sub"));
}

TEST_F(PlatformWin32Listing, OpenDirectoryAgreesWithTheListingAndTellsFailuresApart) {
  auto opened = open_directory(dir_.path());
  // open_directory's error carries a reason as well as a text, unlike the plain text the other
  // calls give.
  ASSERT_TRUE(opened) << opened.error().text;
  const auto info = directory_info(dir_.path(), false);
  ASSERT_TRUE(info);
  // The opened directory reports the same volume and time as directory_info, and its listing holds
  // the same names as list_directory.
  EXPECT_EQ(opened->info.volume, info->volume);
  EXPECT_EQ(opened->info.mtime_ms, info->mtime_ms);
  auto listing = list_directory(dir_.path(), false, info->volume);
  ASSERT_TRUE(listing);
  std::set<std::string> from_open;
  for (const auto& [name, entry] : listed(*opened.value().listing)) from_open.insert(name);
  std::set<std::string> from_list;
  for (const auto& [name, entry] : listed(*listing.value())) from_list.insert(name);
  EXPECT_EQ(from_open, from_list);

  // Other spellings of a path reach the same directory: "/" separators, "." and "..".
  const std::string spelled = dir_.path() + "/sub/./../sub\\\\";
  // Forward slashes, "." and ".." and a doubled trailing separator all reach sub. Once "inner.txt"
  // is appended, the doubled separator sits in the middle of the path.
  const auto sub = entry_info(spelled + "inner.txt");
  ASSERT_TRUE(sub) << sub.error();
  EXPECT_EQ(sub->size, 70u);
  // The directory reached through the odd spelling carries sub's stamp, so it is sub itself.
  EXPECT_EQ(directory_info(spelled, false)->mtime_ms, kStampMs);

  // A volume's root lists like any directory.
  auto root = open_directory("C:\\");
  // A drive root opens and lists like a directory. The system folder is matched in ASCII lower
  // case, so the case the system gives it does not matter.
  ASSERT_TRUE(root) << root.error().text;
  bool windows_listed = false;
  for (const auto& [name, entry] : listed(*root.value().listing)) {
    if (lower_ascii(name) == "windows") windows_listed = entry.kind == EntryKind::kDirectory;
  }
  EXPECT_TRUE(windows_listed);

  using Reason = OpenFailure::Reason;
  struct Case {
    std::string path;
    Reason reason;
  };
  // A missing path and a path below a missing one both report kMissing. A file reports
  // kNotDirectory.
  const Case cases[] = {
      {dir_ / "missing", Reason::kMissing},
      {dir_ / "missing\\below", Reason::kMissing},
      {dir_ / "plain.txt", Reason::kNotDirectory},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto failed = open_directory(c.path);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().reason, c.reason);
    EXPECT_FALSE(failed.error().text.empty());
    // The other two calls refuse the same paths; they carry no reason to compare.
    EXPECT_FALSE(list_directory(c.path, false, info->volume));
    EXPECT_FALSE(directory_info(c.path, false));
  }
  // Text that cannot name a file is refused before it reaches the system.
  for (const std::string& bad :
       {std::string("C:\\a\0b", 6), std::string("C:\\\xff\xfe"), std::string()}) {
    // An embedded NUL, bytes that are not valid UTF-8 and the empty string are each refused by all
    // three calls.
    EXPECT_FALSE(open_directory(bad));
    EXPECT_FALSE(entry_info(bad));
    EXPECT_FALSE(list_directory(bad, false, 0));
  }
}

// Records a walk: the order of enters and leaves, and the entries by their full relative path.
class RecordingVisitor : public SubtreeVisitor {
 public:
  // The walk is never asked to stop.
  bool stopped() override { return false; }
  // The stack holds the names of the directories entered so far, the first being the start
  // directory itself.
  void enter(std::string_view name, const EntryInfo*) override {
    stack.push_back(std::string(name));
    trace.push_back("enter " + std::string(name));
  }
  bool entry(std::string_view name, const EntryInfo& info) override {
    std::string path;
    // Starting at 1 leaves out the start directory, so the keys are relative paths such as
    // "sub\inner.txt".
    for (std::size_t i = 1; i < stack.size(); ++i) path += stack[i] + "\\";
    path += name;
    entries.emplace(path, info);
    // Every entry is recorded, but false is returned for names in skip. The walk test shows that
    // such a directory is then not entered.
    return skip.count(std::string(name)) == 0;
  }
  void leave(bool denied) override {
    // "denied" is appended so that tests can count directories that could not be read.
    trace.push_back("leave " + stack.back() + (denied ? " denied" : ""));
    stack.pop_back();
  }

  std::set<std::string> skip;
  std::vector<std::string> stack;
  std::vector<std::string> trace;
  std::map<std::string, EntryInfo> entries;
};

// What a scan counts: every file's allocation, a file of many names once.
std::uint64_t counted_bytes(const std::map<std::string, EntryInfo>& entries) {
  // Files with several names are counted once per volume and index. Single-name files are always
  // added, and directories and links are never added.
  std::set<std::pair<std::uint64_t, std::uint64_t>> seen;
  std::uint64_t total = 0;
  for (const auto& [path, info] : entries) {
    if (info.kind != EntryKind::kFile) continue;
    // Of big.bin and "big link.bin", the one that comes first in path order adds its allocation,
    // and the second finds the identity already seen.
    if (info.multi_link && !seen.insert({info.identity.volume, info.identity.index}).second) {
      continue;
    }
    total += info.allocated;
  }
  return total;
}

TEST_F(PlatformWin32Listing, WalksTheTreeCountingHardLinksOnceAndReachesLongPaths) {
  // A chain of directories far past MAX_PATH.
  std::string deep = dir_ / "sub";
  // Twelve levels of 40 characters, each with its separator, add 492 characters below sub, far
  // past the 260 of MAX_PATH.
  for (int i = 0; i < 12; ++i) {
    deep = join(deep, std::string(40, static_cast<char>('a' + i)));
    ASSERT_TRUE(::CreateDirectoryW(long_path(deep).c_str(), nullptr)) << i;
  }
  ASSERT_GT(deep.size(), 500u);
  ASSERT_TRUE(write_bytes(join(deep, "deepest.txt"), std::string(123, 'd')));

  const auto info = directory_info(dir_.path(), false);
  ASSERT_TRUE(info);
  RecordingVisitor visitor;
  // The reserved directory is skipped through the visitor, so the walk records it but does not
  // enter it.
  visitor.skip = {"System Volume Information"};
  walk_subtree(dir_.path(), info->volume, visitor);

  // An empty stack means every enter was matched by a leave.
  EXPECT_TRUE(visitor.stack.empty());
  ASSERT_GE(visitor.trace.size(), 2u);
  // The first event enters the start directory under its last component.
  EXPECT_EQ(visitor.trace.front(),
            "enter " + std::string(fs::path(wide(dir_.path())).filename().string()));
  EXPECT_EQ(std::count_if(visitor.trace.begin(), visitor.trace.end(),
                          [](const std::string& t) { return t.starts_with("enter "); }),
            1 + 1 + 12);  // the start, sub and the chain; the skipped one is not entered
  // No directory in this tree may report denied access, the deep chain included.
  EXPECT_EQ(std::count_if(visitor.trace.begin(), visitor.trace.end(),
                          [](const std::string& t) { return t.ends_with(" denied"); }),
            0);

  // The deepest file's key is its path below the start, which is longer than MAX_PATH and must
  // still be found.
  const std::string deepest = deep.substr(dir_.path().size() + 1) + "\\deepest.txt";
  ASSERT_TRUE(visitor.entries.contains(deepest));
  EXPECT_EQ(visitor.entries.at(deepest).size, 123u);
  EXPECT_TRUE(visitor.entries.contains("sub\\inner.txt"));
  // The skipped directory still appears as an entry; only its contents are left out.
  EXPECT_TRUE(visitor.entries.contains("System Volume Information"));

  // The hidden file and every small file count at their rounded size, the empty file adds 0, and
  // the hard-linked pair adds big.bin's allocation once.
  const std::uint64_t expected = rounded(5000) + rounded(10) + rounded(300) + rounded(70) +
                                 rounded(123) + visitor.entries.at("big.bin").allocated +
                                 visitor.entries.at("alone.bin").allocated;
  EXPECT_EQ(counted_bytes(visitor.entries), expected);

  // A start that is a file, or missing, is entered and left as denied.
  for (const std::string& start : {dir_ / "plain.txt", dir_ / "missing"}) {
    // A start that is a file, or that is missing, gives exactly one enter and one denied leave,
    // with no entries.
    RecordingVisitor lone;
    walk_subtree(start, info->volume, lone);
    EXPECT_EQ(lone.trace.size(), 2u) << start;
    EXPECT_TRUE(lone.entries.empty()) << start;
    if (lone.trace.size() == 2) {
      EXPECT_TRUE(lone.trace[1].ends_with(" denied")) << start;
    }
  }
}

// ---------------------------------------------------------------------------------------
// Junctions: the migration's directory link.

TEST(PlatformWin32Junction, ResolvesToItsTargetAndIsNeverFollowed) {
  TempDir dir;
  const std::string target = dir / "target";
  const std::string link = dir / "link";
  ASSERT_TRUE(::CreateDirectoryW(long_path(target).c_str(), nullptr));
  ASSERT_TRUE(write_bytes(join(target, "payload.bin"), std::string(8000, 'x')));

  // The result is an error when no link was made, and false when the call succeeded but the path
  // shows no reparse point.
  const auto made = make_directory_link(link, target);
  if (!made) {
    // A refusal leaves nothing behind: not even the directory the link was to become.
    EXPECT_FALSE(exists(link));
    GTEST_SKIP() << "the system made no junction: " << made.error();
  }
  if (!*made) {
    ::RemoveDirectoryW(long_path(link).c_str());
    GTEST_SKIP() << "the system accepted the junction but shows no reparse point";
  }

  const auto entry = entry_info(link);
  ASSERT_TRUE(entry) << entry.error();
  // The link is reported as a link of size 0, not as the directory it leads to.
  EXPECT_EQ(entry->kind, EntryKind::kLink);
  EXPECT_EQ(entry->size, 0u);

  // Both sides resolve to the target's full path. They are compared in ASCII lower case, so
  // differences in case do not count.
  EXPECT_EQ(lower_ascii(resolved_path(link)), lower_ascii(resolved_path(target)));
  EXPECT_FALSE(resolved_path(link).empty());
  // same_file sees the link and its target as one file, yet the link is not a mount point.
  EXPECT_TRUE(same_file(link, target));
  EXPECT_FALSE(is_mount_point(link));
  EXPECT_TRUE(path_exists(link, true));
  // The item a move would take is the link itself, below its real parent.
  EXPECT_EQ(lower_ascii(std::string(last_component_of(moved_item_path(link)))), "link");

  // Not opened as a directory, unless a walk's root asks for it.
  auto opened = open_directory(link);
  // A junction is not opened as a directory. Only the calls with follow set to true, as a walk's
  // root uses, go through it.
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().reason, OpenFailure::Reason::kNotDirectory);
  EXPECT_FALSE(directory_info(link, false));
  const auto followed = directory_info(link, true);
  ASSERT_TRUE(followed) << followed.error();
  // list_directory also refuses the link unless follow is true, and then it lists the target's
  // contents.
  EXPECT_FALSE(list_directory(link, false, followed->volume));
  auto through = list_directory(link, true, followed->volume);
  ASSERT_TRUE(through) << through.error();
  EXPECT_TRUE(listed(*through.value()).contains("payload.bin"));

  // The parent's listing and a walk show the link and count nothing behind it.
  const auto info = directory_info(dir.path(), false);
  // A walk of the parent records the link as a kLink entry with no allocation, and reaches
  // payload.bin only below target.
  ASSERT_TRUE(info);
  RecordingVisitor visitor;
  walk_subtree(dir.path(), info->volume, visitor);
  ASSERT_TRUE(visitor.entries.contains("link"));
  EXPECT_EQ(visitor.entries.at("link").kind, EntryKind::kLink);
  EXPECT_EQ(visitor.entries.at("link").allocated, 0u);
  EXPECT_TRUE(visitor.entries.contains("target\\payload.bin"));
  EXPECT_FALSE(visitor.entries.contains("link\\payload.bin"));
  RecordingVisitor from_link;
  // A walk that starts at the link itself records nothing.
  walk_subtree(link, info->volume, from_link);
  EXPECT_TRUE(from_link.entries.empty());

  // Removing the link leaves its target whole.
  const auto removed = remove_entry(link, true);
  // Removing the link must not touch the target's file, which still reads back whole.
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_FALSE(exists(link));
  EXPECT_EQ(read_bytes(join(target, "payload.bin")), std::string(8000, 'x'));
}

// ---------------------------------------------------------------------------------------
// The watcher.

class EventLog {
 public:
  // The watcher's callback calls this, possibly on another thread, so the vector is guarded and
  // waiters are woken on each event.
  void add(WatchEvent event) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
    changed_.notify_all();
  }

  // The first event not yet taken that matches, waiting up to `timeout` for it.
  std::optional<WatchEvent> take(const std::function<bool(const WatchEvent&)>& match,
                                 std::chrono::milliseconds timeout = 10s) {
    // wait_for checks the predicate before any waiting, so an event that is already logged is
    // taken at once, and a timeout of 0 checks exactly once.
    std::unique_lock lock(mutex_);
    std::optional<WatchEvent> found;
    changed_.wait_for(lock, timeout, [&] {
      for (auto it = events_.begin(); it != events_.end(); ++it) {
        // The first match is moved out and erased, so a later take cannot find the same event.
        // Unmatched events stay for describe.
        if (match(*it)) {
          found = std::move(*it);
          events_.erase(it);
          return true;
        }
      }
      return false;
    });
    // Empty when nothing matched before the timeout.
    return found;
  }

  // Lists the events not yet taken, one per line with the kind as a number, for failure messages.
  std::string describe() {
    std::lock_guard lock(mutex_);
    std::string text;
    for (const auto& e : events_) {
      text += std::to_string(static_cast<int>(e.kind));
      for (const auto& p : e.paths) text += " " + p;
      if (!e.error.empty()) text += " (" + e.error + ")";
      text += "\n";
    }
    return text;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<WatchEvent> events_;
};

// Matches the kind and the whole path list in order. A rename's list holds the old path and then
// the new one.
auto event_is(WatchEventKind kind, std::vector<std::string> paths) {
  return [kind, paths = std::move(paths)](const WatchEvent& e) {
    return e.kind == kind && e.paths == paths;
  };
}

TEST(PlatformWin32Watcher, ReportsCreationWritesRenamesAndRemovalsBelowTheRoot) {
  TempDir dir;
  const std::string root = dir / "watched";
  const std::string outside = dir / "outside";
  ASSERT_TRUE(::CreateDirectoryW(long_path(root).c_str(), nullptr));
  ASSERT_TRUE(::CreateDirectoryW(long_path(outside).c_str(), nullptr));
  // The incoming file is made before the watch starts, so its creation is not reported.
  ASSERT_TRUE(write_bytes(join(outside, "incoming.txt"), "in"));

  EventLog log;
  auto watcher = create_directory_watcher([&log](WatchEvent e) { log.add(std::move(e)); });
  ASSERT_TRUE(watcher) << watcher.error();
  // watch_tree covers the directory and everything below it, as the creation inside a new
  // subdirectory later shows.
  const auto watched = watcher.value()->watch_tree(root);
  ASSERT_TRUE(watched) << watched.error();

  const std::string file = join(root, "new.txt");
  ASSERT_TRUE(write_bytes(file, "first"));
  // Event paths are matched exactly as join spells them, with backslashes and no normalisation.
  auto created = log.take(event_is(WatchEventKind::kCreated, {file}));
  ASSERT_TRUE(created) << log.describe();
  // A file's creation carries is_directory false; the directory created below carries true.
  EXPECT_FALSE(created->is_directory);

  // A write reported once the writer has closed the file, after the creation.
  ASSERT_TRUE(write_bytes(file, "second, longer"));
  EXPECT_TRUE(log.take(event_is(WatchEventKind::kModified, {file}))) << log.describe();

  const std::string sub = join(root, "sub dir");
  ASSERT_TRUE(::CreateDirectoryW(long_path(sub).c_str(), nullptr));
  auto dir_created = log.take(event_is(WatchEventKind::kCreated, {sub}));
  ASSERT_TRUE(dir_created) << log.describe();
  EXPECT_TRUE(dir_created->is_directory);
  const std::string inner = join(sub, "Ünïcødé.txt");
  ASSERT_TRUE(write_bytes(inner, "deep"));
  // The creation inside the new subdirectory shows that the watch reaches directories made after
  // it began.
  EXPECT_TRUE(log.take(event_is(WatchEventKind::kCreated, {inner}))) << log.describe();

  const std::string renamed = join(sub, "renamed.txt");
  ASSERT_TRUE(::MoveFileExW(long_path(file).c_str(), long_path(renamed).c_str(), 0));
  // A rename within the tree is one event carrying both the old and the new path.
  EXPECT_TRUE(log.take(event_is(WatchEventKind::kRenamed, {file, renamed}))) << log.describe();

  // Across the tree's edge, one way and the other. Windows tells such a move from a
  // creation or a removal only sometimes (Wine never does): either will do, as long as
  // the entry is reported there and gone.
  const auto either = [](WatchEventKind a, WatchEventKind b, const std::string& path) {
    return [=](const WatchEvent& e) {
      return (e.kind == a || e.kind == b) && e.paths == std::vector<std::string>{path};
    };
  };
  const std::string moved_in = join(root, "incoming.txt");
  ASSERT_TRUE(::MoveFileExW(long_path(join(outside, "incoming.txt")).c_str(),
                            long_path(moved_in).c_str(), 0));
  // Moving a file in from outside reports only its new path.
  EXPECT_TRUE(log.take(either(WatchEventKind::kRenamedTo, WatchEventKind::kCreated, moved_in)))
      << log.describe();
  ASSERT_TRUE(
      ::MoveFileExW(long_path(inner).c_str(), long_path(join(outside, "gone.txt")).c_str(), 0));
  // Moving a file out reports only its old path.
  EXPECT_TRUE(log.take(either(WatchEventKind::kRenamedFrom, WatchEventKind::kRemoved, inner)))
      << log.describe();

  ASSERT_TRUE(::DeleteFileW(long_path(renamed).c_str()));
  // A deletion reports the removed path alone.
  EXPECT_TRUE(log.take(event_is(WatchEventKind::kRemoved, {renamed}))) << log.describe();

  // Nothing outside the tree is reported, and nothing went wrong.
  ASSERT_TRUE(write_bytes(join(outside, "unwatched.txt"), "x"));
  // The pause gives any stray event time to arrive, and the 0 ms take then looks once at what has
  // been logged.
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(log.take(
      [&](const WatchEvent& e) {
        // Any error event, or any path under the outside directory, fails the test.
        return e.kind == WatchEventKind::kError ||
               std::any_of(e.paths.begin(), e.paths.end(),
                           [&](const std::string& p) { return p.starts_with(outside); });
      },
      0ms))
      << log.describe();
}

TEST(PlatformWin32Watcher, AWatchedRootMovedAwayEndsItsWatchWithAnError) {
  // Two trees are watched so that losing one can be checked not to stop the other.
  TempDir dir;
  const std::string root = dir / "watched";
  const std::string other = dir / "other";
  ASSERT_TRUE(::CreateDirectoryW(long_path(root).c_str(), nullptr));
  ASSERT_TRUE(::CreateDirectoryW(long_path(other).c_str(), nullptr));
  EventLog log;
  auto watcher = create_directory_watcher([&log](WatchEvent e) { log.add(std::move(e)); });
  ASSERT_TRUE(watcher) << watcher.error();
  ASSERT_TRUE(watcher.value()->watch_tree(root));
  ASSERT_TRUE(watcher.value()->watch_tree(other));

  // The watched root is renamed away, and a file is then written under its new name.
  ASSERT_TRUE(::MoveFileExW(long_path(root).c_str(), long_path(dir / "moved").c_str(), 0));
  ASSERT_TRUE(write_bytes(dir / "moved\\late.txt", "x"));
  // The loss of the root must arrive as a kError event whose text names the root's old path.
  const auto error = log.take([](const WatchEvent& e) { return e.kind == WatchEventKind::kError; });
  ASSERT_TRUE(error) << log.describe();
  EXPECT_NE(error->error.find(root), std::string::npos) << error->error;
  // Nothing is reported under the old name for what happens at the new one, and the other
  // tree is still watched.
  const std::string file = join(other, "still.txt");
  ASSERT_TRUE(write_bytes(file, "x"));
  // The other tree still reports creations after the first watch ended.
  EXPECT_TRUE(log.take(event_is(WatchEventKind::kCreated, {file}))) << log.describe();
  // Once that later event has arrived, a 0 ms check is enough to show that nothing was reported
  // under the old root's name.
  EXPECT_FALSE(log.take(event_is(WatchEventKind::kCreated, {join(root, "late.txt")}), 0ms));
}

TEST(PlatformWin32Watcher, RefusesWhatIsNoDirectory) {
  TempDir dir;
  ASSERT_TRUE(write_bytes(dir / "file", "x"));
  auto watcher = create_directory_watcher([](WatchEvent) {});
  ASSERT_TRUE(watcher) << watcher.error();
  // A file, a missing path and text with an embedded NUL are each refused with an error text, and
  // the same watcher is used again for the next one.
  for (const std::string& path : {dir / "file", dir / "missing", std::string("C:\\a\0b", 6)}) {
    const auto watched = watcher.value()->watch_tree(path);
    ASSERT_FALSE(watched) << path;
    EXPECT_FALSE(watched.error().empty());
  }
}

// ---------------------------------------------------------------------------------------
// Loopback TCP.

std::string read_until_end(TcpConnection& connection) {
  // Collects reads until the peer ends the stream with a read of 0, or a read fails, including
  // after a 10-second timeout. Either way it returns what arrived.
  std::string data;
  char buf[65536];
  for (;;) {
    const auto got = connection.read_some(buf, sizeof buf, 10000);
    if (!got || *got == 0) return data;
    data.append(buf, *got);
  }
}

TEST(PlatformWin32Tcp, ExchangesBytesBothWaysAndEndsTheStream) {
  // Port 0 lets the system choose the port, and port() gives the one actually bound.
  auto listener = TcpListener::listen_loopback(0);
  ASSERT_TRUE(listener) << listener.error();
  const std::uint16_t port = listener.value()->port();
  ASSERT_NE(port, 0);

  auto client = connect_loopback(port);
  ASSERT_TRUE(client) << client.error();
  // The client's connection is already queued, so accept returns it.
  auto server = listener.value()->accept();
  ASSERT_NE(server, nullptr);

  ASSERT_TRUE(client.value()->write_all("hello"));
  char buf[16] = {};
  auto got = server->read_some(buf, sizeof buf, 5000);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(std::string(buf, *got), "hello");

  // More than any socket buffer holds, read by the other side meanwhile.
  std::string big(4 << 20, '\0');
  // Adding i / 4096 shifts the pattern by one with each 4096-byte block, so a block dropped or
  // repeated at a boundary shows up in the bytes that follow.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 4096);
  std::string received;
  // The client reads on its own thread. Without it, write_all would block once the socket buffers
  // filled.
  std::thread reader([&] { received = read_until_end(*client.value()); });
  EXPECT_TRUE(server->write_all(big));
  // Shutting down the server's writing side ends the client's stream, so read_until_end returns.
  server->shutdown_write();
  reader.join();
  // == is used instead of EXPECT_EQ so that a mismatch prints the sizes, not 4 MiB of data.
  EXPECT_TRUE(received == big) << received.size() << " of " << big.size() << " bytes";

  // The half-closed side may still send; then the client's end reads as the end.
  ASSERT_TRUE(client.value()->write_all("after"));
  // The server still reads after it shut down its writing side; only that direction is closed.
  got = server->read_some(buf, sizeof buf, 5000);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(std::string(buf, *got), "after");
  client.value()->shutdown_write();
  got = server->read_some(buf, sizeof buf, 5000);
  ASSERT_TRUE(got) << got.error();
  // After the client shuts down its writing side, a read returns 0 as the end of the stream rather
  // than an error.
  EXPECT_EQ(*got, 0u);
}

TEST(PlatformWin32Tcp, TimeoutsCloseAndShutdownEndTheWaits) {
  auto listener = TcpListener::listen_loopback(0);
  ASSERT_TRUE(listener) << listener.error();
  const std::uint16_t port = listener.value()->port();
  // The port is ours alone while we listen.
  EXPECT_FALSE(TcpListener::listen_loopback(port));

  // accept_now does not wait. With no connection pending it reports kNoneWaiting.
  EXPECT_EQ(listener.value()->accept_now().status, TcpListener::AcceptStatus::kNoneWaiting);
  auto client = connect_loopback(port);
  ASSERT_TRUE(client) << client.error();
  auto poller = TcpPoller::create();
  ASSERT_TRUE(poller) << poller.error();
  // The poller reports the listener ready once the connection is pending, so accept then has one
  // to take.
  EXPECT_TRUE(poller.value()->wait(listener.value().get(), {}, 5000));
  auto server = listener.value()->accept();
  ASSERT_NE(server, nullptr);

  char buf[8];
  const auto start = std::chrono::steady_clock::now();
  // With no data a read fails after its 200 ms. At least 150 ms must pass, which leaves room for
  // coarse timers.
  EXPECT_FALSE(server->read_some(buf, sizeof buf, 200));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 150ms);
  // read_now does not wait, so an empty socket gives kWouldBlock.
  EXPECT_EQ(server->read_now(buf, sizeof buf).status, IoStatus::kWouldBlock);

  // A watched connection with data is readable; a wake from another thread ends a wait.
  ASSERT_TRUE(client.value()->write_all("x"));
  // wait fills in readable for the watched connection, which has a byte waiting.
  TcpPoller::Watch watch{server.get(), true, false};
  poller.value()->wait(nullptr, std::span(&watch, 1), 5000);
  EXPECT_TRUE(watch.readable);
  // Reading the byte empties the socket, so the next wait has nothing to report.
  EXPECT_EQ(server->read_now(buf, sizeof buf).status, IoStatus::kDone);
  std::thread waker([&] {
    std::this_thread::sleep_for(100ms);
    poller.value()->wake();
  });
  const auto woken = std::chrono::steady_clock::now();
  // The watch is rebuilt so that the earlier result cannot carry over. With no data, only the
  // waker's wake() after 100 ms can end this 10-second wait, and finishing within 5 s without
  // readable shows that it did.
  watch = {server.get(), true, false};
  poller.value()->wait(nullptr, std::span(&watch, 1), 10000);
  waker.join();
  EXPECT_LT(std::chrono::steady_clock::now() - woken, 5s);
  EXPECT_FALSE(watch.readable);

  // shutdown() from another thread ends a blocked read as the end of the stream.
  std::optional<Expected<std::size_t>> blocked;
  // The read would wait 20 seconds. shutdown() from the main thread must end it early with 0
  // bytes, a success rather than an error.
  std::thread reader([&] { blocked = server->read_some(buf, sizeof buf, 20000); });
  std::this_thread::sleep_for(100ms);
  server->shutdown();
  reader.join();
  // blocked is set only after the thread has run, and it must hold a success.
  ASSERT_TRUE(blocked && *blocked);
  EXPECT_EQ(blocked->value(), 0u);

  // close() ends a blocked accept; nothing listens there afterwards.
  std::optional<std::unique_ptr<TcpConnection>> accepted;
  // close() from the main thread must end the blocked accept with a null connection.
  std::thread acceptor([&] { accepted = listener.value()->accept(); });
  std::this_thread::sleep_for(100ms);
  listener.value()->close();
  acceptor.join();
  ASSERT_TRUE(accepted.has_value());
  EXPECT_EQ(*accepted, nullptr);
  // After close, accept_now reports kClosed rather than nothing waiting.
  EXPECT_EQ(listener.value()->accept_now().status, TcpListener::AcceptStatus::kClosed);
  // Once the listener is destroyed nothing answers on its port, so connecting there fails.
  listener.value().reset();
  EXPECT_FALSE(connect_loopback(port));
}

// ---------------------------------------------------------------------------------------
// Copies, replacements, state files and logs.

TEST(PlatformWin32FileCopy, CopiesUnderThePartialNameThenPlacesWithTheSameContentAndTime) {
  TempDir dir;
  const std::string source = dir / "source.bin";
  // A 3 MiB file of i % 251. The period 251 divides no power-of-two block size, so a misplaced
  // block changes the bytes.
  std::string data(3 << 20, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i % 251);
  ASSERT_TRUE(write_bytes(source, data));
  ASSERT_TRUE(set_last_write(source, stamp_file_time()));
  ASSERT_TRUE(::CreateDirectoryW(long_path(dir / "to").c_str(), nullptr));
  const std::string target = dir / "to\\copy ü.bin";
  const std::string partial = dir / "to\\part-1";

  // The flag is the stop request, and false lets the copy run.
  const std::atomic<bool> go{false};
  // The copy goes only to the partial name; the final name stays untouched until
  // place_copied_file.
  const auto copied = copy_file_data(source, partial, go);
  ASSERT_TRUE(copied) << copied.error().text;
  EXPECT_FALSE(exists(target));
  EXPECT_TRUE(exists(partial));
  // The copy reports the source's stamp, whose size matches the data.
  EXPECT_EQ(copied->source.size, data.size());

  const auto hashed = hash_file(source, go);
  ASSERT_TRUE(hashed) << hashed.error().text;
  // Hashing the source separately must give the copy's hash and the same stamp.
  EXPECT_EQ(hashed->hash, copied->hash);
  EXPECT_EQ(hashed->stamp, copied->source);

  // The sync is asked for through the target path before the copy is placed.
  ASSERT_TRUE(sync_file_system(target));
  // Placing moves the partial file to the target without replacing anything. Afterwards the
  // partial name is gone, the data is at the target, and its modification time is the source's.
  const auto placed = place_copied_file(partial, target, false);
  ASSERT_TRUE(placed) << placed.error();
  EXPECT_FALSE(exists(partial));
  EXPECT_EQ(read_bytes(target), data);
  const auto stamp = file_stamp(target);
  ASSERT_TRUE(stamp) << stamp.error();
  EXPECT_EQ(stamp->mtime_ns, copied->source.mtime_ns);
  EXPECT_EQ(hash_file(target, go)->hash, copied->hash);

  // A second name for the copy is the same file.
  const auto linked = link_copied_file(target, partial, dir / "to\\second name.bin", false);
  ASSERT_TRUE(linked) << linked.error();
  // link_copied_file gives the placed copy a second name. same_file shows it is one file, distinct
  // from the source, and the partial name stays absent.
  EXPECT_TRUE(same_file(target, dir / "to\\second name.bin"));
  EXPECT_FALSE(same_file(target, source));
  EXPECT_FALSE(exists(partial));

  // Without leave to replace, a file already at the final name stays as it is.
  ASSERT_TRUE(write_bytes(dir / "to\\theirs.bin", "theirs"));
  // An existing file blocks placing unless replacement is allowed. When placing is refused, the
  // file keeps its content; when it is allowed, the copy overwrites it.
  ASSERT_TRUE(copy_file_data(source, partial, go));
  EXPECT_FALSE(place_copied_file(partial, dir / "to\\theirs.bin", false));
  EXPECT_EQ(read_bytes(dir / "to\\theirs.bin"), "theirs");
  EXPECT_TRUE(place_copied_file(partial, dir / "to\\theirs.bin", true));
  EXPECT_EQ(read_bytes(dir / "to\\theirs.bin"), data);
}

TEST(PlatformWin32FileCopy, AStopOrABadSourceLeavesNothingBehind) {
  TempDir dir;
  ASSERT_TRUE(write_bytes(dir / "source", std::string(2 << 20, 's')));
  // With the stop flag already set, the copy ends at once and is reported as stopped. It leaves
  // neither a partial file nor a target.
  const std::atomic<bool> stop{true};
  const auto stopped = copy_file_data(dir / "source", dir / "partial", stop);
  ASSERT_FALSE(stopped);
  EXPECT_TRUE(stopped.error().stopped);
  EXPECT_FALSE(exists(dir / "partial"));
  EXPECT_FALSE(exists(dir / "target"));

  const std::atomic<bool> go{false};
  ASSERT_TRUE(::CreateDirectoryW(long_path(dir / "folder").c_str(), nullptr));
  // A missing source and a directory as source both fail with a text and are not reported as
  // stopped. No partial file is left.
  for (const std::string& bad : {dir / "missing", dir / "folder"}) {
    const auto failed = copy_file_data(bad, dir / "partial", go);
    ASSERT_FALSE(failed) << bad;
    EXPECT_FALSE(failed.error().stopped);
    EXPECT_FALSE(failed.error().text.empty());
    EXPECT_FALSE(exists(dir / "partial"));
  }
  // Placing a partial file that was never written fails, even with replacement allowed.
  EXPECT_FALSE(place_copied_file(dir / "never copied", dir / "target", true));

  // Renames and removals by path, with the system's text on failure.
  ASSERT_TRUE(rename_path(dir / "source", dir / "folder\\moved"));
  // The first rename moved the source into the folder. Renaming the now missing source fails, and
  // the failure is not marked as a move across devices.
  const auto again = rename_path(dir / "source", dir / "elsewhere");
  ASSERT_FALSE(again);
  EXPECT_FALSE(again.error().cross_device);
  EXPECT_FALSE(again.error().text.empty());
  // The folder still holds the moved file, so removing it fails. Once the file is removed, the
  // folder can be removed too.
  EXPECT_FALSE(remove_entry(dir / "folder", true));  // not empty
  ASSERT_TRUE(remove_entry(dir / "folder\\moved", false));
  ASSERT_TRUE(remove_entry(dir / "folder", true));
  EXPECT_FALSE(exists(dir / "folder"));
}

TEST(PlatformWin32FileReplacement, CommitsWholeOrLeavesTheOldFile) {
  TempDir dir;
  const std::string target = dir / "program.exe";
  ASSERT_TRUE(write_bytes(target, "old program"));
  // may_replace_file accepts the ordinary file written above.
  EXPECT_TRUE(may_replace_file(target));
  {
    // A replacement abandoned without commit leaves the target's old content.
    auto abandoned = FileReplacement::begin(target);
    ASSERT_TRUE(abandoned) << abandoned.error();
    ASSERT_TRUE(abandoned.value()->append("half"));
    EXPECT_TRUE(exists(abandoned.value()->temporary_path()));
  }
  EXPECT_EQ(read_bytes(target), "old program");
  // A count of one shows the abandoned temporary was removed when its object went out of scope,
  // leaving only the target.
  auto leftovers = listed(*list_directory(dir.path(), false, 0).value());
  EXPECT_EQ(leftovers.size(), 1u);

  auto replacement = FileReplacement::begin(target);
  ASSERT_TRUE(replacement) << replacement.error();
  const std::string temporary = replacement.value()->temporary_path();
  ASSERT_TRUE(replacement.value()->append("new "));
  ASSERT_TRUE(replacement.value()->append("program"));
  // written(limit) returns what has been appended so far when it fits the limit. Here 11 bytes fit
  // in 1000 but not in 3.
  EXPECT_EQ(replacement.value()->written(1000).value(), "new program");
  EXPECT_FALSE(replacement.value()->written(3));
  // Commit puts the new content at the target and removes the temporary.
  const auto committed = replacement.value()->commit();
  ASSERT_TRUE(committed) << committed.error();
  EXPECT_EQ(read_bytes(target), "new program");
  EXPECT_FALSE(exists(temporary));
}

TEST(PlatformWin32StateFiles, ReplacesWholeAndReadsWithinALimit) {
  TempDir dir;
  const std::string path = dir / "state.json";
  // A missing file is a success that holds no value, not an error.
  EXPECT_EQ(read_file(path, 100).value(), std::nullopt);
  ASSERT_TRUE(write_file_atomic(path, "{\"a\":1}"));
  // Each write replaces the file whole. The second write also limits access to the owner.
  ASSERT_TRUE(write_file_atomic(path, "{\"a\":2}", FileAccess::kOwnerOnly));
  EXPECT_EQ(read_file(path, 100).value(), "{\"a\":2}");
  // The limit is inclusive: the 7-byte content reads with a limit of 7 and fails with 6.
  EXPECT_EQ(read_file(path, 7).value(), "{\"a\":2}");
  EXPECT_FALSE(read_file(path, 6));
  // A directory cannot be read as a state file.
  EXPECT_FALSE(read_file(dir.path(), 100));
  ASSERT_TRUE(write_file_atomic(path, ""));
  // An empty file reads as "" even with a limit of 0.
  EXPECT_EQ(read_file(path, 0).value(), "");
  // A write into a missing directory fails rather than creating the directory.
  EXPECT_FALSE(write_file_atomic(dir / "missing\\state.json", "x"));

  // Only abandoned temporaries of the named files go; one still open stays.
  const std::string names_held[] = {".state.json.tmp-abc123", ".state.json.tmp-HELD00"};
  // A temporary's name is a leading dot, the file's name, ".tmp-" and six characters. The names
  // that must be kept differ in the base name, have only two characters after the dash, or lack
  // the leading dot.
  for (const auto& name : names_held) ASSERT_TRUE(write_bytes(dir / name, "partial"));
  for (const char* other :
       {".other.json.tmp-abc123", ".state.json.tmp-ab", "state.json.tmp-abc123"}) {
    ASSERT_TRUE(write_bytes(dir / other, "keep"));
  }
  // The file is opened with no sharing, so the held temporary cannot be deleted while this handle
  // is open.
  HANDLE held = ::CreateFileW(long_path(dir / names_held[1]).c_str(), GENERIC_READ, 0, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  const std::string_view names[] = {"state.json"};
  // Only the unheld temporary of state.json is removed, hence the count of 1. The held one cannot
  // be deleted and is not counted.
  EXPECT_EQ(remove_abandoned_temporaries(dir.path(), names), 1u);
  ::CloseHandle(held);
  EXPECT_FALSE(exists(dir / names_held[0]));
  EXPECT_TRUE(exists(dir / names_held[1]));
  for (const char* other :
       {".other.json.tmp-abc123", ".state.json.tmp-ab", "state.json.tmp-abc123"}) {
    EXPECT_TRUE(exists(dir / other)) << other;
  }
  // The cleanup leaves the state file itself untouched.
  EXPECT_EQ(read_file(path, 0).value(), "");
}

TEST(PlatformWin32LogFile, AppendsRotatesAndReadsTheTail) {
  TempDir dir;
  const std::string log = dir / "vastmere.log";
  // The first append records the identity of the file it wrote to.
  LogFileIdentity first;
  ASSERT_TRUE(append_to_file(log.c_str(), "line one\n", &first));
  ASSERT_TRUE(append_to_file(log.c_str(), "line two\n"));
  // Appending by identity works while the path still names that file.
  EXPECT_TRUE(append_to_same_file(log.c_str(), "line three\n", first));
  EXPECT_EQ(read_bytes(log), "line one\nline two\nline three\n");
  // 9 + 9 + 11 = 29 bytes.
  EXPECT_EQ(file_size(log), 29u);

  // A tail of 11 bytes is exactly the last line. whole is false because bytes before it were left
  // out, and it becomes true once the limit exceeds the size.
  const auto tail = read_file_tail(log, 11);
  ASSERT_TRUE(tail) << tail.error();
  EXPECT_EQ(tail->bytes, "line three\n");
  EXPECT_FALSE(tail->whole);
  EXPECT_TRUE(read_file_tail(log, 1000)->whole);

  // Rotated away: the old identity no longer writes there, and nothing is created.
  ASSERT_TRUE(rename_file(log, log + ".1"));
  // After rotation the old identity matches no file at the path, so the append is refused and no
  // new file is created there.
  EXPECT_FALSE(append_to_same_file(log.c_str(), "lost\n", first));
  EXPECT_FALSE(exists(log));
  LogFileIdentity second;
  // A new log file gets a different identity, and the old identity still cannot write to it.
  ASSERT_TRUE(append_to_file(log.c_str(), "new\n", &second));
  EXPECT_NE(second, first);
  EXPECT_FALSE(append_to_same_file(log.c_str(), "wrong file\n", first));
  EXPECT_EQ(read_bytes(log), "new\n");
  EXPECT_EQ(read_bytes(log + ".1"), "line one\nline two\nline three\n");

  // Appending to a directory fails, as does reading the tail of a directory or of a missing file.
  // A missing file has no size.
  EXPECT_FALSE(append_to_file(dir.path().c_str(), "into a directory\n"));
  EXPECT_FALSE(read_file_tail(dir.path(), 10));
  EXPECT_FALSE(read_file_tail(dir / "missing", 10));
  EXPECT_EQ(file_size(dir / "missing"), std::nullopt);
  // Removing the file a second time reports failure.
  EXPECT_TRUE(remove_file(log));
  EXPECT_FALSE(remove_file(log));
}

// ---------------------------------------------------------------------------------------
// Process facilities.

TEST(PlatformWin32System, RoamingAppDataHonoursAnAbsoluteAppData) {
  // An absolute drive path in APPDATA is taken as it stands.
  ScopedEnv appdata("APPDATA", "C:\\elsewhere\\Roaming");
  EXPECT_EQ(roaming_app_data_dir().value(), "C:\\elsewhere\\Roaming");
  // A UNC path also counts as absolute.
  appdata.set("\\\\server\\share\\data");
  EXPECT_EQ(roaming_app_data_dir().value(), "\\\\server\\share\\data");
  // A relative value is not a place: the known folder is taken instead.
  const char* const unusable_values[] = {"relative\\Roaming", "C:relative", nullptr};
  // Relative, drive-relative and unset values all fall back to the known folder. That folder must
  // be a drive path with no trace of the rejected value.
  for (const char* unusable : unusable_values) {
    appdata.set(unusable);
    const auto dir = roaming_app_data_dir();
    ASSERT_TRUE(dir) << dir.error();
    EXPECT_GE(dir->size(), 3u);
    EXPECT_EQ(dir->substr(1, 2), ":\\") << *dir;
    EXPECT_EQ(dir->find("relative"), std::string::npos) << *dir;
  }
}

TEST(PlatformWin32System, CreateDirectoriesMakesParentsAndRefusesFiles) {
  TempDir dir;
  // Three levels, the last with a non-ASCII name, are made in one call.
  const std::string nested = dir / "a\\b\\ç";
  auto made = create_directories(nested);
  ASSERT_TRUE(made) << made.error();
  EXPECT_TRUE(*made);
  // A trailing separator on an existing directory reports nothing made, and so does a drive root.
  auto again = create_directories(nested + "\\");
  ASSERT_TRUE(again) << again.error();
  EXPECT_FALSE(*again);
  EXPECT_FALSE(create_directories("C:\\").value());
  // A new directory with owner-only access is still reported as made.
  made = create_directories(dir / "private", DirectoryAccess::kOwnerOnly);
  ASSERT_TRUE(made) << made.error();
  EXPECT_TRUE(*made);

  ASSERT_TRUE(write_bytes(dir / "plain", "x"));
  // A file, or a path below a file, fails with a text, and the file keeps its content.
  for (const std::string& bad : {dir / "plain", dir / "plain\\sub\\deeper"}) {
    const auto failed = create_directories(bad);
    ASSERT_FALSE(failed) << bad;
    EXPECT_FALSE(failed.error().empty());
  }
  EXPECT_EQ(read_bytes(dir / "plain"), "x");
}

TEST(PlatformWin32System, NamesTheSystemAndTheExecutableAndGivesRandomHex) {
  EXPECT_TRUE(os_description().starts_with("windows ")) << os_description();
  const auto exe = current_executable_path();
  ASSERT_TRUE(exe) << exe.error();
  // The executable is on a local drive path, carries the test binary's name, and exists.
  EXPECT_TRUE(native_path_style().is_local_drive_path(*exe)) << *exe;
  EXPECT_EQ(lower_ascii(std::string(last_component_of(*exe))), "functional_tests_win.exe");
  EXPECT_TRUE(exists(*exe));

  // 32 bytes give 64 lower-case hex digits. Two draws differ, and 0 bytes give "".
  const std::string a = random_hex(32);
  EXPECT_EQ(a.size(), 64u);
  EXPECT_TRUE(std::all_of(a.begin(), a.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
  })) << a;
  EXPECT_NE(a, random_hex(32));
  EXPECT_EQ(random_hex(0), "");
}

TEST(PlatformWin32System, TakeEnvironmentVariableGivesTheValueOnce) {
  // The value holds non-ASCII UTF-8 bytes and a space, so it must survive the round trip through
  // the wide environment.
  ScopedEnv secret("VASTMERE_WIN32_TEST_SECRET", "tok\xc3\xa9n 123");
  // The first call returns the value and removes it; the second finds nothing.
  EXPECT_EQ(take_environment_variable("VASTMERE_WIN32_TEST_SECRET"), "tok\xc3\xa9n 123");
  EXPECT_EQ(take_environment_variable("VASTMERE_WIN32_TEST_SECRET"), std::nullopt);
  // The variable is gone from both the C runtime's copy and the system's block.
  EXPECT_EQ(std::getenv("VASTMERE_WIN32_TEST_SECRET"), nullptr);
  EXPECT_EQ(::GetEnvironmentVariableW(L"VASTMERE_WIN32_TEST_SECRET", nullptr, 0), 0u);
  EXPECT_EQ(take_environment_variable("VASTMERE_WIN32_NEVER_SET"), std::nullopt);
}

// A copy of this program started by spawn_detached: it writes its arguments and one
// variable of its environment to the file the environment names, and ends before the
// tests' own main runs.
const bool kSpawnedChild = [] {
  // The environment decides what this initializer does. Without the output variable it returns
  // false and the tests run as usual.
  const char* out = std::getenv("VASTMERE_WIN32_CHILD_OUT");
  if (out == nullptr || *out == '\0') return false;
  int count = 0;
  // The arguments are split from the raw command line by CommandLineToArgvW, the system's standard
  // parser, so spawn_detached's quoting is checked against it. Index 0 is the program and is
  // skipped.
  wchar_t** args = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  std::string text;
  for (int i = 1; i < count; ++i) {
    text += utf8(fs::path(args[i]));
    text += '\n';
  }
  ::LocalFree(args);
  const char* mark = std::getenv("VASTMERE_WIN32_CHILD_MARK");
  // "(none)" marks an absent variable, so the parent can tell it apart from an empty one.
  text += mark ? mark : "(none)";
  // Written under another name first, so that the parent never reads half of it.
  const std::string path = out;
  // The text is written to a .part file and then renamed over the final name, so the parent's
  // read_bytes sees either nothing or the whole text.
  write_bytes(path + ".part", text);
  ::MoveFileExW(long_path(path + ".part").c_str(), long_path(path).c_str(),
                MOVEFILE_REPLACE_EXISTING);
  ::ExitProcess(0);
  return true;
}();

TEST(PlatformWin32System, SpawnDetachedPassesArgumentsAndEnvironmentLiterally) {
  // The test run itself must not be the child.
  ASSERT_FALSE(kSpawnedChild);
  TempDir dir;
  const std::string out = dir / "child output.txt";
  const auto exe = current_executable_path();
  ASSERT_TRUE(exe) << exe.error();
  // Each argument covers a quoting case: spaces, an inner quote, a trailing backslash, backslashes
  // before a quote, shell metacharacters, non-ASCII text, and an empty argument that must still
  // arrive as an argument of its own.
  const std::vector<std::string> args = {
      "plain",      "with space",     "quote\"inside", "trailing\\",
      "back\\\\\"", "%PATH% & | < >", "ünïcødé 日本",  ""};
  // The extra entries are given as NAME=value. The value itself holds '=' and a %...% form that
  // must arrive unexpanded.
  ASSERT_TRUE(spawn_detached(
      *exe, args,
      {"VASTMERE_WIN32_CHILD_OUT=" + out, "VASTMERE_WIN32_CHILD_MARK=value with = and %PATH%"}));
  std::optional<std::string> text;
  // Up to 1000 polls of 20 ms, about 20 seconds. read_bytes gives nullopt until the child's rename
  // lands.
  for (int i = 0; i < 1000 && !text; ++i) {
    std::this_thread::sleep_for(20ms);
    text = read_bytes(out);
  }
  ASSERT_TRUE(text) << "the child did not run";
  std::string expected;
  for (const auto& arg : args) expected += arg + "\n";
  expected += "value with = and %PATH%";
  EXPECT_EQ(*text, expected);
  // Ours is not changed by the child's extra entries.
  EXPECT_EQ(std::getenv("VASTMERE_WIN32_CHILD_OUT"), nullptr);

  EXPECT_FALSE(spawn_detached(dir / "no such program.exe", {}));
  EXPECT_FALSE(spawn_detached("", {}));
  // An argument with an embedded NUL cannot be passed and is refused, like a missing program and
  // an empty name.
  EXPECT_FALSE(spawn_detached(*exe, {std::string("a\0b", 3)}));
}

TEST(PlatformWin32TextCase, LowerCasesFullUnicodeAndRefusesMalformedText) {
  struct Case {
    std::string text;
    std::optional<std::string> lower;
  };
  // Valid text, Greek sigma included, is lowered in full. Text with an embedded NUL or malformed
  // UTF-8 gives nullopt.
  const Case cases[] = {
      {"", ""},
      {"ABC xyz 123 \\:.", "abc xyz 123 \\:."},
      {"ÄÖÜ Ä", "äöü ä"},
      {"ΣΟΦΟΣ", "σοφος"},      // medial sigma, then final
      {"ΟΔΟΣ ΣΑ", "οδος σα"},  // final before a space, medial before a letter
      {"Σ", "ς"},
      {"İstanbul", "i\xcc\x87stanbul"},  // dotted capital I keeps its dot
      {"IJ", "ij"},
      {"ÀÉÎ日本Ω", "àéî日本ω"},
      {std::string("a\0b", 3), std::nullopt},
      {"\xff", std::nullopt},
      {"ab\xc3", std::nullopt},        // cut in the middle of a character
      {"\xc0\xaf", std::nullopt},      // overlong
      {"\xed\xa0\x80", std::nullopt},  // a surrogate
  };
  // Each case compares the whole optional, so malformed input must give no value at all rather
  // than some text.
  for (const auto& c : cases) EXPECT_EQ(unicode_lower_case(c.text), c.lower) << c.text;
}

// ---------------------------------------------------------------------------------------
// Handles: every call gives back what it opened, on success and on failure.

// The handles this process holds, found by asking about every value a handle can take
// (multiples of 4): Wine does not count them for GetProcessHandleCount.
std::size_t open_handles() {
  // Probes every multiple of 4 from 4 to 131068, which is 32767 values. GetHandleInformation
  // succeeds only on an open handle, and handles above that range go uncounted.
  std::size_t count = 0;
  for (std::uintptr_t value = 4; value < (1u << 17); value += 4) {
    DWORD flags = 0;
    if (::GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) ++count;
  }
  return count;
}

TEST(PlatformWin32Handles, RepeatedCallsLeaveNoHandleOpen) {
  TempDir dir;
  ASSERT_TRUE(write_bytes(dir / "big.bin", std::string(2 << 20, 'b')));
  ASSERT_TRUE(::CreateHardLinkW(long_path(dir / "big link.bin").c_str(),
                                long_path(dir / "big.bin").c_str(), nullptr));
  ASSERT_TRUE(write_bytes(dir / "small.txt", "small"));
  ASSERT_TRUE(::CreateDirectoryW(long_path(dir / "sub").c_str(), nullptr));
  const auto volume = directory_info(dir.path(), false);
  ASSERT_TRUE(volume) << volume.error();

  // Each round calls every facility on a success path and on a failure path and drops the results;
  // i varies the state file's content.
  const auto round = [&](int i) {
    listed(*list_directory(dir.path(), false, volume->volume).value());
    listed(*open_directory(dir.path()).value().listing);
    open_directory(dir / "small.txt");
    open_directory(dir / "missing");
    entry_info(dir / "big.bin");
    entry_info(dir / "missing");
    directory_info(dir / "sub", true);
    resolved_path(dir / "sub");
    moved_item_path(dir / "sub\\x");
    folder_volume(dir.path());
    is_mount_point(dir.path());
    list_volumes();
    RecordingVisitor visitor;
    walk_subtree(dir.path(), volume->volume, visitor);
    {
      auto watcher = create_directory_watcher([](WatchEvent) {});
      watcher.value()->watch_tree(dir / "sub");
      watcher.value()->watch_tree(dir / "missing");
    }
    {
      auto listener = TcpListener::listen_loopback(0);
      auto client = connect_loopback(listener.value()->port());
      auto server = listener.value()->accept();
      auto poller = TcpPoller::create();
      poller.value()->wake();
      poller.value()->wait(listener.value().get(), {}, 0);
    }
    const std::atomic<bool> go{false};
    const std::atomic<bool> stop{true};
    // Copies with the stop flag set, from a missing source, and from a normal source cover the
    // stopped, failed and finished paths.
    copy_file_data(dir / "big.bin", dir / "sub\\copy", stop);
    copy_file_data(dir / "missing", dir / "sub\\copy", go);
    copy_file_data(dir / "small.txt", dir / "sub\\copy", go);
    sync_file_system(dir.path());
    place_copied_file(dir / "sub\\copy", dir / "sub\\placed", true);
    hash_file(dir / "big.bin", go);
    file_stamp(dir / "big.bin");
    same_file(dir / "big.bin", dir / "big link.bin");
    write_file_atomic(dir / "state.json", std::to_string(i));
    read_file(dir / "state.json", 100);
    read_file(dir.path(), 100);
    append_to_file((dir / "log.txt").c_str(), "line\n");
    read_file_tail(dir / "log.txt", 3);
    // A replacement that is begun and never committed is abandoned at the end of the statement.
    FileReplacement::begin(dir / "small.txt");
    show_in_file_manager(dir / "missing", false);
    move_to_trash(dir / "missing");
  };
  // The first rounds may set up what lasts (sockets, the shell's libraries).
  round(0);
  round(1);
  // The count is taken only after two rounds, so lasting setup is not counted as a leak.
  const std::size_t before = open_handles();
  ASSERT_GT(before, 0u);
  // Twenty more rounds follow.
  for (int i = 2; i < 22; ++i) round(i);
  const std::size_t after = open_handles();
  // A leak in any call would show twenty times over.
  EXPECT_LT(after, before + 10) << before << " handles before, " << after << " after";
}

// ---------------------------------------------------------------------------------------
// The desktop. No test here opens a real web address: that would start a browser.

TEST(PlatformWin32Shell, RefusesWhatItMustNotOpen) {
  TempDir dir;
  using Reason = FileManagerFailure::Reason;
  // A missing path and text with an embedded NUL are both reported as kMissing.
  for (const std::string& missing : {dir / "missing", std::string("C:\\a\0b", 6)}) {
    const auto shown = show_in_file_manager(missing, true);
    ASSERT_FALSE(shown);
    EXPECT_EQ(shown.error().reason, Reason::kMissing);
  }
  for (const std::string& address :
       {std::string("file:///C:/Windows/notepad.exe"), std::string("C:\\Windows\\notepad.exe"),
        std::string("javascript:alert(1)"), std::string("mailto:a@b.c"), std::string("HTTP:"),
        std::string("http://a b"), std::string("http://a\"b"), std::string("https://x\ny"),
        std::string("ftp://host/"), std::string()}) {
    // Each address is refused with a text: a file address, a local path, other schemes, a scheme
    // with nothing after it, a space, quote or line break inside, ftp, and the empty string.
    const auto opened = open_in_browser(address);
    ASSERT_FALSE(opened) << address;
    EXPECT_FALSE(opened.error().empty());
  }
}

TEST(PlatformWin32Shell, TrashRefusesSystemFoldersHomeAndRoots) {
  TempDir dir;
  using Reason = TrashRefusal::Reason;
  struct Case {
    std::string path;
    std::optional<Reason> reason;
  };
  // The Windows folder is taken from the system, so the cases follow wherever it is.
  char windows[MAX_PATH] = {};
  ::GetWindowsDirectoryA(windows, MAX_PATH);
  // The home folder is read from USERPROFILE, which must be set.
  const char* profile = std::getenv("USERPROFILE");
  ASSERT_NE(profile, nullptr);
  ASSERT_TRUE(write_bytes(dir / "item", "x"));
  const Case cases[] = {
      {"C:\\", Reason::kSystemDirectory},
      {windows, Reason::kSystemDirectory},
      {std::string(windows) + "\\system32", Reason::kSystemDirectory},
      {profile, Reason::kHomeDirectory},
      {std::string(profile) + "\\.", Reason::kHomeDirectory},
      {"Z:\\", Reason::kMountPoint},
      {dir.path(), std::nullopt},
      {dir / "item", std::nullopt},
      {std::string(windows) + "\\system32\\..\\win.ini", std::nullopt},
  };
  for (const auto& c : cases) {
    // Only the guard's verdict is checked here; nothing is moved.
    const auto refusal = TrashGuard(std::string()).refusal(c.path);
    EXPECT_EQ(refusal.has_value(), c.reason.has_value()) << c.path;
    // The reason is compared only when both sides hold one, since a mismatch in presence has
    // already failed above.
    if (refusal && c.reason) {
      EXPECT_EQ(refusal->reason, *c.reason) << c.path;
    }
  }

  // move_to_trash refuses a root, a relative path, an embedded NUL and a missing path, and the
  // item made above stays.
  for (const std::string& bad : {std::string("C:\\"), std::string("relative\\item"),
                                 std::string("C:\\a\0b", 6), dir / "missing"}) {
    EXPECT_FALSE(move_to_trash(bad)) << bad;
  }
  EXPECT_TRUE(exists(dir / "item"));
}

TEST(PlatformWin32Shell, MovesAnItemToTheRecycleBin) {
  TempDir dir;
  const std::string item = dir / "to trash ü.txt";
  ASSERT_TRUE(write_bytes(item, "recycled"));
  EXPECT_TRUE(path_exists(item, false));
  // When the recycle bin takes nothing, the item must still exist before the test is skipped.
  const auto moved = move_to_trash(item);
  if (!moved) {
    ASSERT_TRUE(exists(item)) << "a failed move lost the item";
    GTEST_SKIP() << "the recycle bin took nothing: " << moved.error();
  }
  // After a move the item is gone by both checks.
  EXPECT_FALSE(exists(item));
  EXPECT_FALSE(path_exists(item, false));
}

TEST(PlatformWin32Shell, WritesWholeFilesInPlace) {
  TempDir dir;
  const std::string path = dir / "export.csv";
  ASSERT_TRUE(write_whole_file(path, "a long first version"));
  // The shorter second write leaves no tail of the first, so the file is truncated.
  ASSERT_TRUE(write_whole_file(path, "short"));
  EXPECT_EQ(read_bytes(path), "short");
  // A missing parent directory, or a directory as the target, fails.
  EXPECT_FALSE(write_whole_file(dir / "missing\\export.csv", "x"));
  EXPECT_FALSE(write_whole_file(dir.path(), "x"));
}

}  // namespace
}  // namespace vastmere::platform
