/*
 * Replaces a file by writing the new version beside it under a hidden, randomly suffixed name and
 * renaming that over the target. Calls go begin, then append (and optionally written to read the
 * bytes back), then commit. The object owns the temporary file and its descriptor, and the
 * destructor deletes the temporary unless commit's rename went through. may_replace_file checks
 * beforehand whether this process could do that rename, and installed_by_package_manager looks the
 * path up in the dpkg file lists.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

#include "platform/file_replacement.h"
#include "platform/posix/descriptor.h"
#include "platform/posix/error_text.h"
#include "platform/system.h"

namespace vastmere::platform {

namespace {

// Examples: "tool" gives ".", "/tool" gives "/", "a/b/tool" gives "a/b".
std::string folder_of(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Text after the last slash, or the whole path when there is none.
std::string name_of(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

Expected<std::unique_ptr<FileReplacement>> FileReplacement::begin(const std::string& target) {
  using Result = Expected<std::unique_ptr<FileReplacement>>;
  // Same folder as the target, so the later rename stays on one file system: "/opt/app/tool"
  // becomes "/opt/app/.tool.update-" plus the random part.
  const std::string temporary =
      folder_of(target) + "/." + name_of(target) + ".update-" + random_hex(6);
  // O_EXCL fails on an existing name, so no file already there is ever taken over; O_NOFOLLOW
  // refuses a link at that name.
  const int fd =
      ::open(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return Result::failure("无法在程序目录中创建文件：" + error_text(errno));
  return std::unique_ptr<FileReplacement>(new FileReplacement(target, temporary, fd));
}

FileReplacement::~FileReplacement() {
  if (fd_ >= 0) ::close(fd_);
  // Runs after a failed or skipped commit, so a half-written update is not left in the folder.
  if (!committed_) ::unlink(temporary_.c_str());
}

Expected<bool> FileReplacement::append(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    // A zero-byte write also counts as failure, so the loop cannot spin.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Expected<bool>::failure("写入更新文件失败：" + error_text(errno));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// The size comes from the descriptor and is checked before allocating. pread from offset 0 leaves
// the write position used by append untouched.
Expected<std::string> FileReplacement::written(std::uint64_t max_bytes) const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) {
    return Expected<std::string>::failure("读取更新文件失败：" + error_text(errno));
  }
  if (static_cast<std::uint64_t>(st.st_size) > max_bytes) {
    return Expected<std::string>::failure("更新文件过大");
  }
  std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n =
        ::pread(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    // A file that shrank since fstat ends here with a read of 0.
    if (n <= 0) return Expected<std::string>::failure("读取更新文件失败：" + error_text(errno));
    done += static_cast<std::size_t>(n);
  }
  return bytes;
}

Expected<bool> FileReplacement::commit() {
  using Result = Expected<bool>;
  struct stat old {};
  // The new program runs as the old one did; no set-id bits are carried over.
  const mode_t mode = ::stat(target_.c_str(), &old) == 0 ? (old.st_mode & 0777) : 0755;
  if (::fchmod(fd_, mode) != 0 || ::fsync(fd_) != 0) {
    return Result::failure("写入更新文件失败：" + error_text(errno));
  }
  // fd_ is cleared even if close fails, so the destructor never closes it twice. Any failure
  // before the rename leaves committed_ false, and the temporary is then removed.
  const int closed = ::close(fd_);
  fd_ = -1;
  if (closed != 0) return Result::failure("写入更新文件失败：" + error_text(errno));
  if (::rename(temporary_.c_str(), target_.c_str()) != 0) {
    return Result::failure("替换程序文件失败：" + error_text(errno));
  }
  committed_ = true;
  // The rename itself survives a crash once the folder is flushed.
  Descriptor folder(::open(folder_of(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // A failed folder flush does not undo the replacement, so it is ignored.
  if (folder.get() >= 0) ::fsync(folder.get());
  return true;
}

bool may_replace_file(const std::string& path) {
  struct stat folder {};
  struct stat file {};
  const std::string parent = folder_of(path);
  // lstat looks at the entry itself, even when it is a link. Both the folder and the entry must
  // exist.
  if (::stat(parent.c_str(), &folder) != 0 || ::lstat(path.c_str(), &file) != 0) return false;
  // Write and search on the folder, checked with the effective ids, are what a rename into it
  // needs.
  if (::faccessat(AT_FDCWD, parent.c_str(), W_OK | X_OK, AT_EACCESS) != 0) return false;
  // In a sticky folder only the file's owner (or root) may rename over it.
  if ((folder.st_mode & S_ISVTX) != 0) {
    const uid_t me = ::geteuid();
    // The folder's owner may also rename in a sticky folder.
    return me == 0 || me == file.st_uid || me == folder.st_uid;
  }
  return true;
}

bool installed_by_package_manager(const std::string& path, std::string_view package) {
  static constexpr const char* kListFolder = "/var/lib/dpkg/info";
  DIR* folder = ::opendir(kListFolder);
  if (folder == nullptr) return false;
  bool listed = false;
  while (!listed) {
    const dirent* entry = ::readdir(folder);
    if (entry == nullptr) break;
    const std::string_view name(entry->d_name);
    // "name.list", or "name:arch.list" for a package of one architecture.
    if (!name.starts_with(package) || !name.ends_with(".list")) continue;
    // Without this check, package "foo" would also match "foobar.list".
    const std::string_view rest = name.substr(package.size());
    if (rest != ".list" && !rest.starts_with(':')) continue;
    std::ifstream list(std::string(kListFolder) + "/" + std::string(name));
    // Only an exact whole-line match counts, and the scan stops at the first one.
    for (std::string line; !listed && std::getline(list, line);) listed = line == path;
  }
  ::closedir(folder);
  return listed;
}

}  // namespace vastmere::platform
