// Whole-file copies for moving a tree between file systems. Data is read and written in
// blocks (the hash needs every byte), only where the source has data, so holes stay holes.
#include "platform/file_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/content_hasher.h"
#include "platform/posix/descriptor.h"
#include "platform/posix/error_text.h"

namespace vastmere::platform {
namespace {

constexpr std::size_t kBlock = 1 << 20;

FileStamp stamp_of(const struct stat& st) {
  return {static_cast<std::uint64_t>(st.st_size),
          st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec,
          st.st_ctim.tv_sec * 1'000'000'000LL + st.st_ctim.tv_nsec,
          {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)}};
}

// Opens a regular file for reading: never through a link, and without waiting for a
// writer, as opening a fifo would. -1 with errno set otherwise (EINVAL: not a file).
int open_regular(const std::string& path, struct stat& st) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  int e = 0;
  if (::fstat(fd, &st) != 0) {
    e = errno;
  } else if (!S_ISREG(st.st_mode)) {
    e = EINVAL;
  }
  if (e != 0) {
    ::close(fd);
    errno = e;
    return -1;
  }
  // Reads of a regular file never wait anyway; a plain descriptor is what the rest expects.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

// Renames without replacing: the system's own no-replace rename, or where a file system
// lacks it, a second name and the first removed (link fails on an existing name too).
int rename_no_replace(const char* from, const char* to) {
  if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  if (::link(from, to) != 0) return errno;
  ::unlink(from);
  return 0;
}

CopyFailure system_failure(int errnum) { return {false, false, error_text(errnum)}; }

// Feeds `count` zero bytes to the hash: the holes of a sparse file read as zeros.
void add_zeros(ContentHasher& hash, std::uint64_t count) {
  static const std::vector<unsigned char> zeros(kBlock, 0);
  while (count > 0) {
    const std::size_t n = count < kBlock ? static_cast<std::size_t>(count) : kBlock;
    hash.add(zeros.data(), n);
    count -= n;
  }
}

// Reads the file behind `in` (of `size` bytes) from the start, block by block where it has
// data, hashing every byte; each data block also goes to `out` at the same offset when
// `out` is open. Returns 0, ECANCELED when stopped, or the errno of the failure.
int stream(int in, std::uint64_t size, int out, ContentHasher& hash,
           const std::atomic<bool>& stop) {
  // One block per thread for all files: filling a fresh one with zeros for every file cost
  // more than copying the small ones.
  thread_local const std::unique_ptr<unsigned char[]> block(new unsigned char[kBlock]);
  unsigned char* const buffer = block.get();
  std::uint64_t at = 0;
  while (at < size) {
    if (stop.load(std::memory_order_relaxed)) return ECANCELED;
    off_t data = ::lseek(in, static_cast<off_t>(at), SEEK_DATA);
    if (data < 0) {
      if (errno == ENXIO)
        data = static_cast<off_t>(size);  // only a hole up to the end
      else if (errno == EINVAL)
        data = static_cast<off_t>(at);  // no hole support: all data
      else
        return errno;
    }
    off_t hole = data < static_cast<off_t>(size) ? ::lseek(in, data, SEEK_HOLE) : data;
    if (hole < 0) hole = static_cast<off_t>(size);
    if (static_cast<std::uint64_t>(hole) > size) hole = static_cast<off_t>(size);
    add_zeros(hash, static_cast<std::uint64_t>(data) - at);
    at = static_cast<std::uint64_t>(data);
    while (at < static_cast<std::uint64_t>(hole)) {
      if (stop.load(std::memory_order_relaxed)) return ECANCELED;
      const std::uint64_t want64 = static_cast<std::uint64_t>(hole) - at;
      const std::size_t want = want64 < kBlock ? static_cast<std::size_t>(want64) : kBlock;
      const ssize_t got = ::pread(in, buffer, want, static_cast<off_t>(at));
      if (got < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      if (got == 0) return EIO;  // shorter than its size: changed under us
      hash.add(buffer, static_cast<std::size_t>(got));
      if (out >= 0) {
        std::size_t written = 0;
        while (written < static_cast<std::size_t>(got)) {
          const ssize_t w = ::pwrite(out, buffer + written, static_cast<std::size_t>(got) - written,
                                     static_cast<off_t>(at + written));
          if (w < 0) {
            if (errno == EINTR) continue;
            return errno;
          }
          written += static_cast<std::size_t>(w);
        }
      }
      at += static_cast<std::uint64_t>(got);
    }
  }
  return 0;
}

// Copies the extended attributes that can be read and set; a file system without them, or
// a name the process may not set, is no reason to fail the copy.
void copy_xattrs(int in, int out) {
  const ssize_t length = ::flistxattr(in, nullptr, 0);
  if (length <= 0) return;
  std::vector<char> names(static_cast<std::size_t>(length));
  const ssize_t got = ::flistxattr(in, names.data(), names.size());
  if (got <= 0) return;
  std::vector<char> value;
  for (std::size_t i = 0; i < static_cast<std::size_t>(got); i += std::strlen(&names[i]) + 1) {
    const char* name = &names[i];
    const ssize_t size = ::fgetxattr(in, name, nullptr, 0);
    if (size < 0) continue;
    value.resize(static_cast<std::size_t>(size));
    const ssize_t read = ::fgetxattr(in, name, value.data(), value.size());
    if (read < 0) continue;
    ::fsetxattr(out, name, value.data(), static_cast<std::size_t>(read), 0);
  }
}

// Mode, owner (when allowed: only a privileged process may give a file away) and times.
int copy_metadata(int out, const struct stat& st) {
  if (::fchown(out, st.st_uid, st.st_gid) != 0 && errno != EPERM) return errno;
  // After the owner: a change of owner clears the set-id bits.
  if (::fchmod(out, st.st_mode & 07777) != 0) return errno;
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  if (::futimens(out, times) != 0) return errno;
  return 0;
}

}  // namespace

Expected<CopiedFile, CopyFailure> copy_file_data(const std::string& source,
                                                 const std::string& partial,
                                                 const std::atomic<bool>& stop) {
  using Result = Expected<CopiedFile, CopyFailure>;
  struct stat before {};
  Descriptor in(open_regular(source, before));
  if (in.get() < 0) return Result::failure(system_failure(errno));

  Descriptor out(
      ::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (out.get() < 0) return Result::failure(system_failure(errno));
  // From here on, any failure removes the partial file.
  auto fail = [&partial](int errnum) {
    ::unlink(partial.c_str());
    return Result::failure(errnum == ECANCELED ? CopyFailure{true, false, ""}
                                               : system_failure(errnum));
  };

  ContentHasher hash;
  const auto size = static_cast<std::uint64_t>(before.st_size);
  if (const int e = stream(in.get(), size, out.get(), hash, stop)) return fail(e);
  if (::ftruncate(out.get(), before.st_size) != 0) return fail(errno);
  struct stat after {};
  if (::fstat(in.get(), &after) != 0) return fail(errno);
  // Written to while it was read: the copy may hold parts of two versions.
  if (!(stamp_of(after) == stamp_of(before))) {
    ::unlink(partial.c_str());
    return Result::failure(CopyFailure{false, true, ""});
  }
  copy_xattrs(in.get(), out.get());
  if (const int e = copy_metadata(out.get(), before)) return fail(e);
  if (out.close() != 0) return fail(errno);
  return CopiedFile{hash.digest(), stamp_of(before)};
}

Expected<bool> place_copied_file(const std::string& partial, const std::string& target,
                                 bool replace) {
  if (replace) {
    if (::rename(partial.c_str(), target.c_str()) != 0) {
      return Expected<bool>::failure(error_text(errno));
    }
  } else if (const int e = rename_no_replace(partial.c_str(), target.c_str())) {
    return Expected<bool>::failure(error_text(e));
  }
  return true;
}

Expected<HashedFile, CopyFailure> hash_file(const std::string& path,
                                            const std::atomic<bool>& stop) {
  using Result = Expected<HashedFile, CopyFailure>;
  struct stat st {};
  Descriptor in(open_regular(path, st));
  if (in.get() < 0) return Result::failure(system_failure(errno));
  ContentHasher hash;
  if (const int e = stream(in.get(), static_cast<std::uint64_t>(st.st_size), -1, hash, stop)) {
    return Result::failure(e == ECANCELED ? CopyFailure{true, false, ""} : system_failure(e));
  }
  return HashedFile{hash.digest(), stamp_of(st)};
}

Expected<FileStamp> file_stamp(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return Expected<FileStamp>::failure(error_text(errno));
  return stamp_of(st);
}

Expected<bool> link_copied_file(const std::string& existing, const std::string& partial,
                                const std::string& target, bool replace) {
  ::unlink(partial.c_str());
  if (::link(existing.c_str(), partial.c_str()) != 0) {
    return Expected<bool>::failure(error_text(errno));
  }
  auto placed = place_copied_file(partial, target, replace);
  if (!placed) ::unlink(partial.c_str());
  return placed;
}

Expected<bool> make_directories(const std::string& target) {
  if (target.empty()) return Expected<bool>::failure(error_text(ENOENT));
  struct stat st {};
  if (::stat(target.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return true;
    return Expected<bool>::failure(error_text(ENOTDIR));
  }
  const auto slash = target.find_last_of('/');
  if (slash != std::string::npos && slash > 0) {
    auto parent = make_directories(target.substr(0, slash));
    if (!parent) return parent;
  }
  if (::mkdir(target.c_str(), 0700) != 0 && errno != EEXIST) {
    return Expected<bool>::failure(error_text(errno));
  }
  return true;
}

Expected<bool> copy_directory_metadata(const std::string& source, const std::string& target) {
  struct stat st {};
  if (::lstat(source.c_str(), &st) != 0) return Expected<bool>::failure(error_text(errno));
  Descriptor dir(::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (dir.get() < 0) return Expected<bool>::failure(error_text(errno));
  Descriptor from(::open(source.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (from.get() >= 0) copy_xattrs(from.get(), dir.get());
  if (const int e = copy_metadata(dir.get(), st)) return Expected<bool>::failure(error_text(e));
  return true;
}

Expected<bool> make_directory_link(const std::string& link, const std::string& target) {
  if (::symlink(target.c_str(), link.c_str()) != 0) {
    return Expected<bool>::failure(error_text(errno));
  }
  struct stat st {};
  if (::lstat(link.c_str(), &st) != 0) return Expected<bool>::failure(error_text(errno));
  return S_ISLNK(st.st_mode);
}

Expected<bool, RenameFailure> rename_path(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) == 0) return true;
  const int e = errno;
  return Expected<bool, RenameFailure>::failure({e == EXDEV, error_text(e)});
}

bool same_file(const std::string& a, const std::string& b) {
  struct stat sa {};
  struct stat sb {};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

Expected<bool> remove_entry(const std::string& path, bool directory) {
  if ((directory ? ::rmdir(path.c_str()) : ::unlink(path.c_str())) != 0) {
    return Expected<bool>::failure(error_text(errno));
  }
  return true;
}

Expected<bool> sync_file_system(const std::string& path) {
  Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return Expected<bool>::failure(error_text(errno));
  if (::syncfs(fd.get()) != 0) return Expected<bool>::failure(error_text(errno));
  return true;
}

}  // namespace vastmere::platform
