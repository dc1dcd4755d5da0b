// What the Linux file operations share (see the header).
#include "platform/linux/file_io.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <span>

#include "platform/copy_buffer.h"

namespace khprune::posix {
namespace {

// 2 seconds and 5 nanoseconds give 2000000005. The seconds are widened before the multiplication,
// so the product is made in 64 bits.
std::int64_t nanoseconds(const timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

}  // namespace

// Volume and index tell which file it is; size and the two times tell whether it has changed since
// an earlier stamp.
FileStamp stamp_of(const struct stat& st) {
  FileStamp stamp;
  stamp.volume = static_cast<std::uint64_t>(st.st_dev);
  stamp.index = static_cast<std::uint64_t>(st.st_ino);
  stamp.size = static_cast<std::uint64_t>(st.st_size);
  stamp.modified = nanoseconds(st.st_mtim);
  stamp.changed = nanoseconds(st.st_ctim);
  return stamp;
}

std::function<std::optional<FileStamp>()> stamp_now_of(std::shared_ptr<Descriptor> file) {
  // The lambda shares ownership, so the descriptor stays open as long as the function exists.
  // fstat goes by descriptor and not by path: a rename over the name does not switch the stamp to
  // the new file.
  return [file = std::move(file)]() -> std::optional<FileStamp> {
    struct stat now {};
    if (::fstat(file->get(), &now) != 0) {
      return std::nullopt;
    }
    return stamp_of(now);
  };
}

Result<std::shared_ptr<Descriptor>> open_nonblocking(const std::filesystem::path& path, int flags,
                                                     struct stat& st) {
  const int fd = retrying([&] { return ::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC); });
  if (fd < 0) {
    return last_error();
  }
  // Owned before fstat is called, so every return below closes the descriptor. The error is built
  // from errno before that close can change it.
  auto file = std::make_shared<Descriptor>(fd);
  if (::fstat(fd, &st) != 0) {
    return last_error();
  }
  if (S_ISREG(st.st_mode)) {
    // F_SETFL replaces the whole set of status flags, so the current ones are read first and only
    // O_NONBLOCK is taken out.
    const int status = ::fcntl(fd, F_GETFL);
    if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
      return last_error();
    }
  }
  return file;
}

// On failure `written` still holds the bytes accepted before it, so a caller can tell how far the
// file was changed. With 10 bytes for offset 100 and 4 accepted, the next pwrite puts 6 at offset
// 104.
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

// One pread per call: the count may be less than asked for, and 0 means the end of the file. The
// descriptor's own offset does not move, so reads at different places do not disturb each other.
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

std::function<WriteResult(std::uint64_t, std::string_view)> write_at_of(
    const std::shared_ptr<Descriptor>& file) {
  return [file](std::uint64_t offset, std::string_view data) {
    return write_all_at(file->get(), data, offset);
  };
}

// LOCK_NB turns a wait into EWOULDBLOCK, reported as busy, so any waiting is up to the caller.
// Busy and not offered are ordinary results here; only other errnos become errors.
Result<LockState> try_flock(int fd, int operation) {
  if (retrying([&] { return ::flock(fd, operation | LOCK_NB); }) == 0) {
    return LockState::held;
  }
  if (errno == EWOULDBLOCK) {
    return LockState::busy;
  }
  if (errno == ENOLCK || errno == EOPNOTSUPP) {
    return LockState::not_offered;
  }
  return last_error();
}

// Lets the kernel copy first and falls back to a buffer in memory when it refuses this pair of
// files. Both loops share the same offsets, so the second carries on where the first stopped and
// nothing is copied twice.
Result<> copy_bytes(ReadPosition from, std::uint64_t length, WritePosition to) {
  const int in = from.fd;
  const int out = to.fd;
  const std::optional<std::uint64_t> at = to.at;
  auto in_offset = static_cast<off_t>(from.offset);
  auto out_offset = static_cast<off_t>(at.value_or(0));
  // A null position makes copy_file_range use and advance the descriptor's own offset, which
  // retrying_write then continues from.
  off_t* out_position = at ? &out_offset : nullptr;
  // From offset 100 with length 50 the end is 150; once in_offset is 130, 20 bytes are left. For
  // UINT64_MAX the sum could wrap, so the end is pinned there and end of file stops the copy.
  const auto end = length == UINT64_MAX ? UINT64_MAX : from.offset + length;
  const auto left = [&] { return end - static_cast<std::uint64_t>(in_offset); };
  for (;;) {
    if (left() == 0) {
      return {};
    }
    const std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(left(), 1u << 30));
    const ssize_t n =
        retrying([&] { return ::copy_file_range(in, &in_offset, out, out_position, chunk, 0); });
    // The kernel has already advanced the offsets by n, so a short count needs nothing more than
    // another round.
    if (n > 0) {
      continue;
    }
    if (n == 0) {
      // End of file is the expected finish for an open-ended copy, but an error when a fixed
      // length was promised.
      return length == UINT64_MAX ? Result<>() : Result<>(copy_ended_early());
    }
    if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
      return last_error();
    }
    break;  // not offered between these two files: copy through memory
  }
  const std::span<char> buffer = copy_buffer();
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

// A bare "known_hosts" has an empty parent, and open fails on an empty path, so "." stands for the
// current folder.
std::string folder_of(const std::filesystem::path& path) {
  return path.parent_path().empty() ? std::string(".") : path.parent_path().string();
}

void flush_folder(const std::filesystem::path& path) {
  const int dir_fd =
      retrying([&] { return ::open(folder_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
  if (dir_fd >= 0) {
    Descriptor dir(dir_fd);
    (void)fsync_retrying(dir_fd);
  }
}

// Returns the raw descriptor and leaves errno alone, because callers pass it to
// unnamed_files_refused to choose the fallback.
int open_unnamed(const std::string& folder, int access, mode_t mode) {
  return retrying([&] { return ::open(folder.c_str(), O_TMPFILE | access | O_CLOEXEC, mode); });
}

// O_EXCL makes check and creation one step, and refuses a symbolic link at the name as well.
Result<int> create_new_file(const std::filesystem::path& name, int access, mode_t mode) {
  const int fd =
      retrying([&] { return ::open(name.c_str(), O_CREAT | O_EXCL | access | O_CLOEXEC, mode); });
  if (fd < 0) {
    return last_error();
  }
  return fd;
}

// EISDIR comes from a kernel that does not know O_TMPFILE and sees an attempt to open a folder for
// writing.
bool unnamed_files_refused(int error) {
  return error == EOPNOTSUPP || error == EISDIR || error == EINVAL;
}

std::string descriptor_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

bool proc_mounted() { return ::access("/proc/self/fd", F_OK) == 0; }

// The /proc entry is itself a symbolic link, so AT_SYMLINK_FOLLOW is needed to reach the file
// behind it. An existing `to` gives EEXIST and is not replaced.
int link_descriptor(int fd, const std::filesystem::path& to) {
  return ::linkat(AT_FDCWD, descriptor_path(fd).c_str(), AT_FDCWD, to.c_str(), AT_SYMLINK_FOLLOW);
}

}  // namespace khprune::posix
