// Files on Linux: reading under a shared lock, the backup copy, scratch
// files and the home folder. The lock on known_hosts and the new file that
// replaces it have files of their own.
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/linux/common.h"
#include "platform/linux/file_io.h"
#include "platform/linux/locked_file.h"
#include "platform/platform_parts.h"
#include "platform/temporary_names.h"

namespace khprune {

namespace posix {
namespace {

bool is_dev_null(const struct stat& st) {
  struct stat null {};
  return S_ISCHR(st.st_mode) && ::stat("/dev/null", &null) == 0 && S_ISCHR(null.st_mode) &&
         st.st_rdev == null.st_rdev;
}

Result<ReadableFile> open_for_reading(const std::filesystem::path& path) {
  struct stat st {};
  auto opened = open_nonblocking(path, O_RDONLY, st);
  if (!opened.ok()) {
    return std::move(opened).error();
  }
  std::shared_ptr<Descriptor> file = opened.value();
  ReadableFile readable;
  readable.read_at = read_at_of(file);
  if (!S_ISREG(st.st_mode)) {
    readable.kind = is_dev_null(st) ? FileKind::null_device : FileKind::other;
    readable.stamp = [] { return std::optional<FileStamp>(); };
    readable.try_shared_lock = [] { return Result<LockState>(LockState::not_offered); };
    return readable;
  }
  readable.stamp = stamp_now_of(file);
  // A shared lock while the file is read: another run's rewrite is never
  // seen half-done.
  readable.try_shared_lock = [file] { return try_flock(file->get(), LOCK_SH); };
  return readable;
}

// The file a backup is copied from, and the permission bits the copy gets.
struct CopySource {
  int fd;
  mode_t mode;
};

// The copy's bytes, with exactly the original's permission bits (the umask
// may have narrowed them), flushed to disk.
Result<> fill_copy(CopySource from, int out) {
  if (::fchmod(out, from.mode) != 0) {
    return last_error();
  }
  if (Result<> copied = copy_bytes({from.fd, 0}, UINT64_MAX, {out, std::nullopt}); !copied.ok()) {
    return copied;
  }
  return fsync_retrying(out);
}

// The copy is made as an unnamed file in the target folder and given its
// name only once complete and on disk, so nothing that ends the process
// can leave a partial backup. The name is taken exclusively: a file that
// appeared there since the search is never overwritten.
Result<> copy_unnamed(CopySource from, const std::filesystem::path& to, bool& unsupported) {
  const int out_fd = open_unnamed(folder_of(to), O_WRONLY, from.mode);
  if (out_fd < 0) {
    unsupported = unnamed_files_refused(errno);
    return last_error();
  }
  Descriptor out(out_fd);
  if (Result<> filled = fill_copy(from, out_fd); !filled.ok()) {
    return filled;
  }
  if (link_descriptor(out_fd, to) != 0) {
    unsupported = errno == ENOENT && !proc_mounted();
    return last_error();
  }
  return {};
}

// Where unnamed files are not offered: an exclusive create, removed again
// when the copy fails (its close, which can fail too, among it).
Result<> copy_named(CopySource from, const std::filesystem::path& to) {
  Result<int> made = create_new_file(to, O_WRONLY, from.mode);
  if (!made.ok()) {
    return std::move(made).error();
  }
  Descriptor out(made.value());
  Result<> copied = fill_copy(from, out.get());
  if (copied.ok()) {
    copied = out.close();
  }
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
  p.try_lock_file = posix::try_lock_file;
  p.open_scratch_file = posix::open_scratch_file;
  p.temporary_folder = posix::temporary_folder;
  p.display_path = [](const std::filesystem::path& path) { return path.string(); };
  p.path_from_text = [](const std::string& text) { return std::filesystem::path(text); };
}

}  // namespace khprune
