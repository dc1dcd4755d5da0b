// The lock on known_hosts on Linux: an flock on the file itself, taken for
// a save and held by the FileLock's operations, and the facts of the file
// it was had on.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/linux/file_io.h"
#include "platform/linux/locked_file.h"

namespace khprune::posix {
namespace {

// True when this process may give a new file the owner and group of `st`.
bool can_give_owner(const struct stat& st) {
  const uid_t user = ::geteuid();
  return user == 0 ||
         (st.st_uid == user && (st.st_gid == ::getegid() || ::group_member(st.st_gid) != 0));
}

}  // namespace

Result<std::optional<FileLock>> try_lock_file(const std::filesystem::path& path) {
  auto locked = std::make_shared<LockedFile>();
  auto opened = open_nonblocking(path, O_RDONLY, locked->st);
  if (!opened.ok()) {
    return std::move(opened).error();
  }
  locked->file = opened.value();
  const int fd = locked->file->get();
  // flock, not fcntl: the lock belongs to this open file, so no other
  // descriptor of this process can drop it by being closed.
  Result<LockState> taken = try_flock(fd, LOCK_EX);
  if (!taken.ok()) {
    return std::move(taken).error();
  }
  if (taken.value() == LockState::busy) {
    return std::optional<FileLock>();
  }
  if (::fstat(fd, &locked->st) != 0) {
    return last_error();
  }
  if (char* real = ::realpath(path.c_str(), nullptr)) {
    locked->real_path = real;
    std::free(real);
  }
  FileLock lock;
  lock.read_at = read_at_of(locked->file);
  lock.stamp = stamp_now_of(locked->file);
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
  return std::optional<FileLock>(std::move(lock));
}

}  // namespace khprune::posix
