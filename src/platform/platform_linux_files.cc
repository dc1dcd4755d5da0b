// Files on Linux: reading under a shared lock, the backup copy, scratch
// files, the lock on known_hosts and the new file that replaces it.
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/lock_wait.h"
#include "platform/platform.h"
#include "platform/platform_linux_common.h"
#include "platform/platform_parts.h"
#include "platform/temporary_names.h"

namespace khprune {

namespace posix {
namespace {

std::int64_t nanoseconds(const timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

FileStamp stamp_of(const struct stat& st) {
  FileStamp stamp;
  stamp.volume = static_cast<std::uint64_t>(st.st_dev);
  stamp.index = static_cast<std::uint64_t>(st.st_ino);
  stamp.size = static_cast<std::uint64_t>(st.st_size);
  stamp.modified = nanoseconds(st.st_mtim);
  stamp.changed = nanoseconds(st.st_ctim);
  return stamp;
}

// Opens without waiting for a writer (a FIFO would block a plain open) and
// gives back a regular file in blocking mode; `st` is what fstat said.
Result<std::shared_ptr<Descriptor>> open_nonblocking(const std::filesystem::path& path, int flags,
                                                     struct stat& st) {
  const int fd = retrying([&] { return ::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC); });
  if (fd < 0) {
    return last_error();
  }
  auto file = std::make_shared<Descriptor>(fd);
  if (::fstat(fd, &st) != 0) {
    return last_error();
  }
  if (S_ISREG(st.st_mode)) {
    const int status = ::fcntl(fd, F_GETFL);
    if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
      return last_error();
    }
  }
  return file;
}

bool is_dev_null(const struct stat& st) {
  struct stat null {};
  return S_ISCHR(st.st_mode) && ::stat("/dev/null", &null) == 0 && S_ISCHR(null.st_mode) &&
         st.st_rdev == null.st_rdev;
}

// Writes all of `data` at `offset`; retries partial and interrupted writes,
// and counts a write that accepts nothing as a failure.
WriteResult write_all_at(int fd, std::string_view data, std::uint64_t offset) {
  WriteResult result;
  while (result.written < data.size()) {
    const std::string_view rest = data.substr(result.written);
    const ssize_t n = retrying([&] {
      return ::pwrite(fd, rest.data(), rest.size(), static_cast<off_t>(offset + result.written));
    });
    if (n < 0) {
      result.status = last_error();
      return result;
    }
    if (n == 0) {
      result.status = write_zero();
      return result;
    }
    result.written += static_cast<std::uint64_t>(n);
  }
  return result;
}

ReadAt read_at_of(std::shared_ptr<Descriptor> file) {
  return [file](std::uint64_t offset, std::span<char> into) -> Result<std::size_t> {
    const ssize_t n = retrying(
        [&] { return ::pread(file->get(), into.data(), into.size(), static_cast<off_t>(offset)); });
    if (n < 0) {
      return last_error();
    }
    return static_cast<std::size_t>(n);
  };
}

// Writes through the shared descriptor, which it keeps open.
std::function<WriteResult(std::uint64_t, std::string_view)> write_at_of(
    const std::shared_ptr<Descriptor>& file) {
  return [file](std::uint64_t offset, std::string_view data) {
    return write_all_at(file->get(), data, offset);
  };
}

// An flock on the descriptor, waited for as `wait` says; a file system that
// offers none (NFS without its lock service, some FUSE ones) says so with
// ENOLCK or EOPNOTSUPP.
Result<LockState> take_flock(int fd, int operation, const LockWait& wait) {
  return wait_for_lock(
      [&]() -> std::optional<Result<LockState>> {
        if (retrying([&] { return ::flock(fd, operation | LOCK_NB); }) == 0) {
          return LockState::held;
        }
        if (errno == EWOULDBLOCK) {
          return std::nullopt;
        }
        if (errno == ENOLCK || errno == EOPNOTSUPP) {
          return LockState::not_offered;
        }
        return last_error();
      },
      wait);
}

Result<ReadableFile> open_for_reading(const std::filesystem::path& path, const LockWait& wait) {
  struct stat st {};
  auto opened = open_nonblocking(path, O_RDONLY, st);
  if (!opened.ok()) {
    return std::move(opened).error();
  }
  std::shared_ptr<Descriptor> file = opened.value();
  if (!S_ISREG(st.st_mode)) {
    const FileKind kind = is_dev_null(st)       ? FileKind::null_device
                          : S_ISDIR(st.st_mode) ? FileKind::directory
                                                : FileKind::other;
    return ReadableFile{std::nullopt, read_at_of(file), kind};
  }
  // A shared lock while the file is read: another run's rewrite is never
  // seen half-done.
  Result<LockState> lock = take_flock(file->get(), LOCK_SH, wait);
  if (::fstat(file->get(), &st) != 0) {
    return last_error();
  }
  return ReadableFile{stamp_of(st), read_at_of(file), FileKind::regular, std::move(lock)};
}

// A descriptor and the offset to read it from.
struct ReadPosition {
  int fd;
  std::uint64_t offset;
};

// Where a copy goes: a descriptor, and the offset to write at (none: its
// current offset).
struct WritePosition {
  int fd;
  std::optional<std::uint64_t> at;
};

// Copies `length` bytes of `from` (UINT64_MAX: all up to its end) to `to`.
Result<> copy_bytes(ReadPosition from, std::uint64_t length, WritePosition to) {
  const int in = from.fd;
  const int out = to.fd;
  const std::optional<std::uint64_t> at = to.at;
  auto in_offset = static_cast<off_t>(from.offset);
  auto out_offset = static_cast<off_t>(at.value_or(0));
  off_t* out_position = at ? &out_offset : nullptr;
  const auto end = length == UINT64_MAX ? UINT64_MAX : from.offset + length;
  const auto left = [&] { return end - static_cast<std::uint64_t>(in_offset); };
  for (;;) {
    if (left() == 0) {
      return {};
    }
    const std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(left(), 1u << 30));
    const ssize_t n =
        retrying([&] { return ::copy_file_range(in, &in_offset, out, out_position, chunk, 0); });
    if (n > 0) {
      continue;
    }
    if (n == 0) {
      return length == UINT64_MAX ? Result<>() : Result<>(copy_ended_early());
    }
    if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
      return last_error();
    }
    break;  // not offered between these two files: copy through memory
  }
  std::vector<char> buffer(std::size_t{1} << 20);
  for (;;) {
    if (left() == 0) {
      return {};
    }
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(left(), buffer.size()));
    const ssize_t n = retrying([&] { return ::pread(in, buffer.data(), want, in_offset); });
    if (n < 0) {
      return last_error();
    }
    if (n == 0) {
      return length == UINT64_MAX ? Result<>() : Result<>(copy_ended_early());
    }
    in_offset += n;
    const std::string_view chunk(buffer.data(), static_cast<std::size_t>(n));
    if (at) {
      if (Result<> done = write_all_at(out, chunk, static_cast<std::uint64_t>(out_offset)).status;
          !done.ok()) {
        return done;
      }
      out_offset += n;
    } else if (Result<> done = retrying_write(out, chunk); !done.ok()) {
      return done;
    }
  }
}

std::string folder_of(const std::filesystem::path& path) {
  return path.parent_path().empty() ? std::string(".") : path.parent_path().string();
}

// The new name itself must survive a crash too; some file systems refuse
// to flush a folder, and the data is safe then all the same.
void flush_folder(const std::filesystem::path& path) {
  const int dir_fd =
      retrying([&] { return ::open(folder_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
  if (dir_fd >= 0) {
    Descriptor dir(dir_fd);
    (void)fsync_retrying(dir_fd);
  }
}

// A new file without a name in `folder` (O_TMPFILE), opened with `access`.
int open_unnamed(const std::string& folder, int access, mode_t mode) {
  return retrying([&] { return ::open(folder.c_str(), O_TMPFILE | access | O_CLOEXEC, mode); });
}

// A file at `name` that was not there (O_EXCL), opened with `access`.
Result<int> create_new_file(const std::filesystem::path& name, int access, mode_t mode) {
  const int fd =
      retrying([&] { return ::open(name.c_str(), O_CREAT | O_EXCL | access | O_CLOEXEC, mode); });
  if (fd < 0) {
    return last_error();
  }
  return fd;
}

// The errors of a file system (or kernel) that makes no unnamed files.
bool unnamed_files_refused(int error) {
  return error == EOPNOTSUPP || error == EISDIR || error == EINVAL;
}

// The name in /proc under which an open descriptor's file can be linked or
// opened again, whatever its own name is now (or when it has none).
std::string descriptor_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// False in a container or chroot without /proc: the calls through a
// descriptor's name then fail with ENOENT.
bool proc_mounted() { return ::access("/proc/self/fd", F_OK) == 0; }

// A new name `to` for the open descriptor's file; -1 with errno on failure.
int link_descriptor(int fd, const std::filesystem::path& to) {
  return ::linkat(AT_FDCWD, descriptor_path(fd).c_str(), AT_FDCWD, to.c_str(), AT_SYMLINK_FOLLOW);
}

// The file a backup is copied from, and the permission bits the copy gets.
struct CopySource {
  int fd;
  mode_t mode;
};

// The copy is made as an unnamed file in the target folder and given its
// name only once complete and on disk, so nothing that ends the process
// can leave a partial backup. The name is taken exclusively: a file that
// appeared there since the search is never overwritten.
Result<> copy_unnamed(CopySource from, const std::filesystem::path& to, bool& unsupported) {
  const mode_t mode = from.mode;
  const int out_fd = open_unnamed(folder_of(to), O_WRONLY, mode);
  if (out_fd < 0) {
    unsupported = unnamed_files_refused(errno);
    return last_error();
  }
  Descriptor out(out_fd);
  // The umask may have narrowed the bits; give the copy exactly the original's.
  if (::fchmod(out_fd, mode) != 0) {
    return last_error();
  }
  if (Result<> copied = copy_bytes({from.fd, 0}, UINT64_MAX, {out_fd, std::nullopt});
      !copied.ok()) {
    return copied;
  }
  if (Result<> flushed = fsync_retrying(out_fd); !flushed.ok()) {
    return flushed;
  }
  if (link_descriptor(out_fd, to) != 0) {
    unsupported = errno == ENOENT && !proc_mounted();
    return last_error();
  }
  return {};
}

// The copy's bits, bytes and flush, then its close, which can fail too.
Result<> fill_copy(CopySource from, Descriptor& out) {
  if (::fchmod(out.get(), from.mode) != 0) {
    return last_error();
  }
  if (Result<> copied = copy_bytes({from.fd, 0}, UINT64_MAX, {out.get(), std::nullopt});
      !copied.ok()) {
    return copied;
  }
  if (Result<> flushed = fsync_retrying(out.get()); !flushed.ok()) {
    return flushed;
  }
  return out.close();
}

// Where unnamed files are not offered: an exclusive create, removed again
// when the copy fails.
Result<> copy_named(CopySource from, const std::filesystem::path& to) {
  Result<int> made = create_new_file(to, O_WRONLY, from.mode);
  if (!made.ok()) {
    return std::move(made).error();
  }
  Descriptor out(made.value());
  Result<> copied = fill_copy(from, out);
  if (!copied.ok() && ::unlink(to.c_str()) != 0) {
    return backup_left_behind(std::move(copied).error(), to.string());
  }
  return copied;
}

// (From, then to: the order of the seam's copy_file.)
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters)
Result<> copy_to_new_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  struct stat st {};
  auto opened = open_nonblocking(from, O_RDONLY, st);
  if (!opened.ok()) {
    return std::move(opened).error();
  }
  if (!S_ISREG(st.st_mode)) {
    return os_error(EINVAL);
  }
  const CopySource source{opened.value()->get(), static_cast<mode_t>(st.st_mode & 0777)};
  bool unsupported = false;
  Result<> copied = copy_unnamed(source, to, unsupported);
  if (!copied.ok() && unsupported) {
    copied = copy_named(source, to);
  }
  if (copied.ok()) {
    flush_folder(to);
  }
  return copied;
}

// A file for scratch data in `folder` that has no name: O_TMPFILE where it is
// offered, else a fresh name that is removed at once.
Result<ScratchFile> open_scratch_file(const std::filesystem::path& path) {
  const std::string folder = path.empty() ? std::string(".") : path.string();
  const int fd = open_unnamed(folder, O_RDWR, 0600);
  if (fd < 0 && !unnamed_files_refused(errno)) {
    return last_error();
  }
  std::shared_ptr<Descriptor> scratch;
  if (fd >= 0) {
    scratch = std::make_shared<Descriptor>(fd);
  } else {
    std::filesystem::path name;
    Result<int> named = with_temporary_name(std::filesystem::path(folder) / "",
                                            [&](const std::filesystem::path& fresh) {
                                              name = fresh;
                                              return create_new_file(fresh, O_RDWR, 0600);
                                            });
    if (!named.ok()) {
      return std::move(named).error();
    }
    scratch = std::make_shared<Descriptor>(named.value());
    // Nothing is copied into a file that keeps its name: the tail of
    // known_hosts must not stay behind in the folder.
    if (::unlink(name.c_str()) != 0) {
      IoError error = last_error();
      error.follow_up = "An empty scratch file could not be removed: " + name.string() + "\n";
      return error;
    }
  }
  return ScratchFile{write_at_of(scratch), read_at_of(scratch)};
}

std::filesystem::path temporary_folder() {
  const char* folder = std::getenv("TMPDIR");
  return folder != nullptr && *folder != '\0' ? folder : "/tmp";
}

// Where the locked file lives, with links resolved: its folder takes the
// new file, and the rename goes to this very name.
struct LockedFile {
  std::shared_ptr<Descriptor> file;
  struct stat st {};
  std::string real_path;  // empty when it could not be resolved
};

// Gives `to` the extended attributes of `from` (ACLs and security labels
// among them); a file system without them has none to give.
Result<> copy_extended_attributes(const Descriptor& source, int to) {
  const int from = source.get();
  const ssize_t size = ::flistxattr(from, nullptr, 0);
  if (size < 0) {
    return errno == ENOTSUP ? Result<>() : Result<>(last_error());
  }
  std::vector<char> names(static_cast<std::size_t>(size));
  const ssize_t got = ::flistxattr(from, names.data(), names.size());
  if (got < 0) {
    return last_error();
  }
  for (std::size_t at = 0; at < static_cast<std::size_t>(got);) {
    const char* name = names.data() + at;
    at += std::strlen(name) + 1;
    const ssize_t length = ::fgetxattr(from, name, nullptr, 0);
    if (length < 0) {
      return last_error();
    }
    std::vector<char> value(static_cast<std::size_t>(length));
    const ssize_t read = ::fgetxattr(from, name, value.data(), value.size());
    if (read < 0) {
      return last_error();
    }
    if (::fsetxattr(to, name, value.data(), static_cast<std::size_t>(read), 0) != 0) {
      return last_error();
    }
  }
  return {};
}

// The new file being written; it goes unless it was renamed into place.
struct NewFile {
  explicit NewFile(int fd) : descriptor(fd) {}
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;
  ~NewFile() {
    if (!named.empty()) {
      (void)::unlink(named.c_str());  // ours alone; nothing to report it to
    }
  }

  Descriptor descriptor;
  std::string named;  // its temporary name while it has one
};

Result<> commit_new_file(NewFile& file, const std::string& target) {
  const int fd = file.descriptor.get();
  if (file.named.empty()) {
    // An unnamed file gets a temporary name (a link never replaces one),
    // then the rename moves it over the old file at once.
    Result<> linked = with_temporary_name(target, [&](const std::filesystem::path& name) {
      if (link_descriptor(fd, name) != 0) {
        return Result<>(last_error());
      }
      file.named = name;
      return Result<>();
    });
    if (!linked.ok()) {
      return linked;
    }
  }
  if (::rename(file.named.c_str(), target.c_str()) != 0) {
    return last_error();
  }
  file.named.clear();
  flush_folder(target);
  return {};
}

// (Asked for only where the real path is known.)
Result<Replacement> start_replacement(const LockedFile& locked) {
  const std::string target = locked.real_path;
  const std::string folder = folder_of(target);
  // Private until it is complete: the owner's bits come with finish().
  int fd = open_unnamed(folder, O_RDWR, 0600);
  std::string named;
  if (fd < 0 && unnamed_files_refused(errno)) {
    Result<int> made = with_temporary_name(target, [&](const std::filesystem::path& name) {
      named = name;
      return create_new_file(name, O_RDWR, 0600);
    });
    if (!made.ok()) {
      return std::move(made).error();
    }
    fd = made.value();
  } else if (fd < 0) {
    return last_error();
  }
  auto file = std::make_shared<NewFile>(fd);
  file->named = std::move(named);
  const int old_fd = locked.file->get();
  const struct stat old = locked.st;
  Replacement next;
  next.write_at = [file, fd](std::uint64_t offset, std::string_view data) {
    return write_all_at(fd, data, offset);
  };
  next.copy_range = [file, fd, old_fd, hold = locked.file](std::uint64_t from, std::uint64_t length,
                                                           std::uint64_t to) {
    return copy_bytes({old_fd, from}, length, {fd, to});
  };
  next.finish = [file, fd, old, hold = locked.file]() -> Result<> {
    // The owner first: a change of owner may clear mode bits.
    if (::fchown(fd, old.st_uid, old.st_gid) != 0 || ::fchmod(fd, old.st_mode & 07777) != 0) {
      return last_error();
    }
    if (Result<> done = copy_extended_attributes(*hold, fd); !done.ok()) {
      return done;
    }
    return fsync_retrying(fd);
  };
  next.commit = [file, target]() { return commit_new_file(*file, target); };
  return next;
}

// The locked file opened again, for writing, through its descriptor's name
// in /proc (where /proc is not mounted, through its resolved path).
Result<RewriteFile> open_for_rewrite(const LockedFile& locked) {
  struct stat st {};
  auto opened = open_nonblocking(descriptor_path(locked.file->get()), O_RDWR, st);
  if (!opened.ok() && opened.error().code == ENOENT && !proc_mounted() &&
      !locked.real_path.empty()) {
    opened = open_nonblocking(locked.real_path, O_RDWR, st);
  }
  if (!opened.ok()) {
    return std::move(opened).error();
  }
  std::shared_ptr<Descriptor> file = opened.value();
  const int fd = file->get();
  RewriteFile rewrite;
  rewrite.stamp = stamp_of(st);
  rewrite.write_at = write_at_of(file);
  rewrite.truncate = [file, fd](std::uint64_t length) -> Result<> {
    if (retrying([&] { return ::ftruncate(fd, static_cast<off_t>(length)); }) != 0) {
      return last_error();
    }
    return {};
  };
  rewrite.read_at = read_at_of(file);
  rewrite.flush = [file, fd]() { return fsync_retrying(fd); };
  // Other runs' scans wait on the FileLock's flock, held through the rewrite.
  return rewrite;
}

// True when this process may give a new file the owner and group of `st`.
bool can_give_owner(const struct stat& st) {
  const uid_t user = ::geteuid();
  return user == 0 ||
         (st.st_uid == user && (st.st_gid == ::getegid() || ::group_member(st.st_gid) != 0));
}

Result<FileLock> lock_file(const std::filesystem::path& path, const LockWait& wait) {
  auto locked = std::make_shared<LockedFile>();
  auto opened = open_nonblocking(path, O_RDONLY, locked->st);
  if (!opened.ok()) {
    return std::move(opened).error();
  }
  locked->file = opened.value();
  const int fd = locked->file->get();
  // flock, not fcntl: the lock belongs to this open file, so no other
  // descriptor of this process can drop it by being closed.
  Result<LockState> taken = take_flock(fd, LOCK_EX, wait);
  if (!taken.ok()) {
    return std::move(taken).error();
  }
  if (::fstat(fd, &locked->st) != 0) {
    return last_error();
  }
  if (char* real = ::realpath(path.c_str(), nullptr)) {
    locked->real_path = real;
    std::free(real);
  }
  FileLock lock;
  lock.hold = locked;
  lock.lock = taken.value();
  lock.read_at = read_at_of(locked->file);
  lock.stamp = [locked]() -> std::optional<FileStamp> {
    struct stat open {};
    if (::fstat(locked->file->get(), &open) != 0) {
      return std::nullopt;
    }
    return stamp_of(open);
  };
  lock.path_names = [locked, path]() -> std::optional<PathNames> {
    struct stat named {};
    if (::stat(path.c_str(), &named) != 0) {
      if (errno == ENOENT || errno == ENOTDIR) {
        return PathNames::another_or_none;
      }
      return std::nullopt;
    }
    struct stat open {};
    if (::fstat(locked->file->get(), &open) != 0) {
      return std::nullopt;
    }
    return named.st_dev == open.st_dev && named.st_ino == open.st_ino ? PathNames::locked_file
                                                                      : PathNames::another_or_none;
  };
  if (!locked->real_path.empty()) {
    lock.real_path = std::filesystem::path(locked->real_path);
  }
  lock.links = static_cast<std::uint64_t>(locked->st.st_nlink);
  lock.owner_can_be_given = can_give_owner(locked->st);
  lock.link_as = [locked](const std::filesystem::path& to) -> Result<> {
    // The very file that was locked and checked, not whatever has its name now.
    int linked = link_descriptor(locked->file->get(), to);
    if (linked != 0 && errno == ENOENT && !proc_mounted() && !locked->real_path.empty()) {
      linked = ::link(locked->real_path.c_str(), to.c_str());
    }
    if (linked != 0) {
      return last_error();
    }
    flush_folder(to);
    return {};
  };
  lock.start_replacement = [locked]() { return start_replacement(*locked); };
  lock.open_for_rewrite = [locked]() { return open_for_rewrite(*locked); };
  return lock;
}

std::optional<std::filesystem::path> home_from_passwd() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  for (;;) {
    passwd entry{};
    passwd* found = nullptr;
    const int rc = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
    if (rc == ERANGE && buffer.size() < (1u << 24)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (rc != 0 || found == nullptr || found->pw_dir == nullptr) {
      return std::nullopt;
    }
    return std::filesystem::path(found->pw_dir);
  }
}

}  // namespace
}  // namespace posix

void add_file_operations(Platform& p) {
  p.home_directory = posix::home_from_passwd;
  p.open_for_reading = posix::open_for_reading;
  p.exists = [](const std::filesystem::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
  };
  p.copy_file = posix::copy_to_new_file;
  p.may_write = [](const std::filesystem::path& path) {
    return ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0;
  };
  p.remove_file = [](const std::filesystem::path& path) -> Result<> {
    if (::unlink(path.c_str()) != 0) {
      return posix::last_error();
    }
    return {};
  };
  p.lock_file = posix::lock_file;
  p.open_scratch_file = posix::open_scratch_file;
  p.temporary_folder = posix::temporary_folder;
  p.display_path = [](const std::filesystem::path& path) { return path.string(); };
}

}  // namespace khprune
