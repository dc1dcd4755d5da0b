// The new file that replaces the locked one on Linux, and the locked file
// opened again for a rewrite in place.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/linux/file_io.h"
#include "platform/linux/locked_file.h"
#include "platform/temporary_names.h"

namespace khprune::posix {
namespace {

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

}  // namespace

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
  rewrite.stamp = stamp_now_of(file);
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
  rewrite.try_exclusive_lock = [] { return Result<LockState>(LockState::held); };
  return rewrite;
}

}  // namespace khprune::posix
