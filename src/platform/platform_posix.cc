// The platform on Linux and other POSIX systems.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/socket_address.h"
#include "platform/stdio_line.h"
#include "text/unicode.h"

namespace khprune {

namespace {

// Carries out file, stream, resolver and home directory operations with POSIX calls, and
// real_platform gathers them into one Platform. Where the reason for a failure matters it travels
// as an IoError built from errno by last_error, which has to run before another call changes
// errno; elsewhere nullopt stands for the failure. Copying and rewriting both write through
// write_pieces and then fsync. A copy that fails partway is unlinked, while a rewrite whose write,
// cut or sync fails tries to put the old bytes back.
const char* kind_of_errno(int code) {
  switch (code) {
    case EACCES: case EPERM: return "PermissionDenied";
    case ENOENT: return "NotFound";
    case EEXIST: return "AlreadyExists";
    case EISDIR: return "IsADirectory";
    case ENOTDIR: return "NotADirectory";
    case ENOSPC: return "StorageFull";
    case EDQUOT: return "QuotaExceeded";
    case EROFS: return "ReadOnlyFilesystem";
    case EFBIG: return "FileTooLarge";
    case EINTR: return "Interrupted";
    case EINVAL: return "InvalidInput";
    case ENAMETOOLONG: return "InvalidFilename";
    case ELOOP: return "FilesystemLoop";
    case EBUSY: return "ResourceBusy";
    case ETXTBSY: return "ExecutableFileBusy";
    case EXDEV: return "CrossesDevices";
    case EMLINK: return "TooManyLinks";
    case ENOMEM: return "OutOfMemory";
    case EAGAIN: return "WouldBlock";
    case EPIPE: return "BrokenPipe";
    case ETIMEDOUT: return "TimedOut";
    case ENOSYS: return "Unsupported";
    default: return "Uncategorized";
  }
}

// Builds the error from errno; call right after the failing call.
IoError os_error(int code) {
  char buffer[256] = {};
  // GNU strerror_r may return a static string instead of filling the buffer.
  const char* text = strerror_r(code, buffer, sizeof buffer);
  std::string message = text != nullptr ? text : "";
  while (!message.empty() && (message.back() == ' ' || message.back() == '\n' ||
                              message.back() == '\r' || message.back() == '\t')) {
    message.pop_back();
  }
  return IoError{code, kind_of_errno(code), message};
}

IoError last_error() { return os_error(errno); }

FileStamp stamp_of(const struct stat& st) {
  FileStamp stamp;
  // Device and inode together identify a file; an inode number alone can recur on another file
  // system.
  stamp.volume = static_cast<std::uint64_t>(st.st_dev);
  stamp.index = static_cast<std::uint64_t>(st.st_ino);
  stamp.size = static_cast<std::uint64_t>(st.st_size);
  // Nanoseconds in one number: 5 s and 20 ns become 5000000020. The cast comes first so that the
  // product is computed in 64 bits.
  stamp.modified = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 +
                   st.st_mtim.tv_nsec;
  return stamp;
}

// Owns one open descriptor and closes it on every way out of a scope. Copying is deleted because a
// second owner would close the same number again, by then perhaps belonging to another file.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  int get() const { return fd_; }
  // Closes now and reports the error of close itself.
  std::optional<IoError> close() {
    const int fd = fd_;
    // Given up before the call, so the destructor does not close the number a second time, even
    // when close fails.
    fd_ = -1;
    // Linux releases the descriptor even when close is interrupted, so EINTR counts as closed and
    // must not be retried.
    if (::close(fd) != 0 && errno != EINTR) {
      return last_error();
    }
    return std::nullopt;
  }

 private:
  int fd_;
};

// Writes the pieces one after another from `offset`, many per system call;
// retries partial and interrupted writes, and counts a write that accepts
// nothing as a failure.
std::optional<IoError> write_pieces(int fd, std::span<const std::string_view> pieces,
                                   off_t offset = 0) {
  std::vector<iovec> batch;
  // pwritev refuses more than IOV_MAX entries in one call, so longer lists go out in several
  // rounds.
  batch.reserve(std::min<std::size_t>(pieces.size(), IOV_MAX));
  std::size_t next = 0;  // first piece not yet written in full
  std::size_t done = 0;  // bytes of it already written
  for (;;) {
    // Passes over finished pieces and also empty ones, whose size equals a done of 0. After this
    // loop the piece at next has bytes left, so the batch below is never empty and a result of 0
    // really means that nothing was accepted.
    while (next < pieces.size() && pieces[next].size() == done) {
      ++next;
      done = 0;
    }
    if (next == pieces.size()) {
      return std::nullopt;
    }
    batch.clear();
    for (std::size_t i = next; i < pieces.size() && batch.size() < IOV_MAX; ++i) {
      // Only the first piece of a batch can be partly written already; the later ones go in whole.
      const std::string_view piece = i == next ? pieces[i].substr(done) : pieces[i];
      if (!piece.empty()) {
        batch.push_back(iovec{const_cast<char*>(piece.data()), piece.size()});
      }
    }
    const ssize_t n = ::pwritev(fd, batch.data(), static_cast<int>(batch.size()), offset);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return last_error();
    }
    if (n == 0) {
      return fixed_error("WriteZero", "failed to write whole buffer");
    }
    offset += n;
    // Moves next and done past the n bytes accepted. With pieces of 3 and 5 bytes and n = 4, the
    // first piece takes 3, next becomes 1 and done becomes 1, so the following batch starts at the
    // second byte of the second piece.
    for (auto left = static_cast<std::size_t>(n); left > 0;) {
      const std::size_t rest = pieces[next].size() - done;
      if (left < rest) {
        done += left;
        break;
      }
      left -= rest;
      ++next;
      done = 0;
    }
  }
}

std::optional<IoError> write_all_at(int fd, std::string_view data, off_t offset) {
  return write_pieces(fd, {&data, 1}, offset);
}

std::optional<IoError> fsync_retrying(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) {
      return last_error();
    }
  }
  return std::nullopt;
}

// Gives the bytes and the stamp of a regular file, or nullopt when it can't be opened or read or
// is something else, such as a directory.
std::optional<LoadedFile> read_whole_file(const std::filesystem::path& path) {
  int fd = -1;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    return std::nullopt;
  }
  Descriptor file(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    return std::nullopt;
  }
  LoadedFile loaded;
  // Taken from the open handle, so stamp and bytes belong to the same file even if the path is
  // renamed over meanwhile.
  loaded.stamp = stamp_of(st);
  // One read of the size the open handle reports; the loop only continues
  // when the kernel hands out less (or the file grew meanwhile).
  std::size_t capacity = static_cast<std::size_t>(st.st_size) + 1;
  // The extra byte leaves room for the read that finds the end: a file of 100 bytes gets 101, the
  // first read fills 100 and the second returns 0 without growing the buffer.
  loaded.bytes = uninitialized_buffer(capacity);
  std::size_t used = 0;
  for (;;) {
    if (used == capacity) {
      // Capacity starts at 1 or more, so doubling always makes room, even for a file that reports
      // size 0.
      capacity *= 2;
      loaded.bytes = grown_buffer({loaded.bytes.get(), used}, capacity);
    }
    const ssize_t n = ::read(fd, loaded.bytes.get() + used, capacity - used);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return std::nullopt;
    }
    if (n == 0) {
      break;
    }
    used += static_cast<std::size_t>(n);
  }
  // The count of bytes really read, which may differ from the size fstat gave.
  loaded.size = used;
  return loaded;
}

std::optional<IoError> copy_to_new_file(const std::filesystem::path& from,
                                        const std::filesystem::path& to) {
  int in_fd = -1;
  do {
    in_fd = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  } while (in_fd < 0 && errno == EINTR);
  if (in_fd < 0) {
    return last_error();
  }
  Descriptor in(in_fd);
  struct stat st {};
  if (::fstat(in_fd, &st) != 0) {
    return last_error();
  }
  // O_EXCL: the name was found free, so a file that appeared since is
  // never overwritten, and on failure only a file made here is removed.
  const mode_t mode = st.st_mode & 07777;
  int out_fd = -1;
  do {
    // Only the permission bits are passed on: a source with mode 04755 gives a copy with 0755.
    out_fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode & 0777);
  } while (out_fd < 0 && errno == EINTR);
  if (out_fd < 0) {
    return last_error();
  }
  Descriptor out(out_fd);
  // The error arrives already built, so whatever unlink does to errno can't alter what is
  // reported.
  const auto fail = [&](IoError error) -> std::optional<IoError> {
    ::unlink(to.c_str());
    return error;
  };
  // The umask may have narrowed the bits; give the copy exactly the original's.
  if (::fchmod(out_fd, mode & 0777) != 0) {
    return fail(last_error());
  }
  std::vector<char> buffer(1 << 20);
  off_t offset = 0;
  for (;;) {
    const ssize_t n = ::read(in_fd, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return fail(last_error());
    }
    if (n == 0) {
      break;
    }
    if (auto error = write_all_at(out_fd, std::string_view(buffer.data(), static_cast<std::size_t>(n)), offset)) {
      return fail(*error);
    }
    offset += n;
  }
  // Flushed before the close, so that a write error the kernel had put off still fails the copy.
  if (auto error = fsync_retrying(out_fd)) {
    return fail(*error);
  }
  // Closed by hand because some file systems report a lost write only here, and the destructor
  // would drop that error.
  if (auto error = out.close()) {
    return fail(*error);
  }
  // The new name itself must survive a crash too.
  const int dir_fd = ::open(to.parent_path().empty() ? "." : to.parent_path().c_str(),
                            O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd >= 0) {
    Descriptor dir(dir_fd);
    (void)fsync_retrying(dir_fd);  // some file systems refuse this; the data is safe
  }
  return std::nullopt;
}

// Overwrites the file's own bytes, so its inode, owner, mode and hard links stay as they are. The
// caller passes the complete old contents as restore, since they are what a failed rewrite is
// rolled back to.
std::optional<IoError> rewrite_in_place(const std::filesystem::path& path,
                                        std::span<const std::string_view> pieces,
                                        std::string_view restore) {
  int fd = -1;
  do {
    // Deliberately without O_TRUNC: the old bytes stay in the file until new ones replace them.
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    return last_error();
  }
  Descriptor file(fd);
  const auto truncate_to = [&](std::size_t size) -> std::optional<IoError> {
    while (::ftruncate(fd, static_cast<off_t>(size)) != 0) {
      if (errno != EINTR) {
        return last_error();
      }
    }
    return std::nullopt;
  };
  std::size_t size = 0;
  for (const std::string_view piece : pieces) {
    size += piece.size();
  }
  // The tail is cut only after the new bytes are in. When 4 bytes replace 14, the write alone
  // would leave the last 10 old bytes behind.
  auto error = write_pieces(fd, pieces);
  if (!error) {
    error = truncate_to(size);
  }
  if (!error) {
    error = fsync_retrying(fd);
  }
  if (error) {
    // Best effort: put the old bytes back so a failure loses nothing.
    if (!write_all_at(fd, restore, 0)) {
      (void)truncate_to(restore.size());
      (void)fsync_retrying(fd);
    }
    return error;
  }
  return file.close();
}

std::optional<std::vector<IpAddress>> resolve_host(const std::string& host) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* result = nullptr;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &result) != 0) {
    return std::nullopt;
  }
  // The list belongs to the resolver and is gone after freeaddrinfo, so the addresses are taken
  // out first.
  std::vector<IpAddress> addresses = ip_addresses_of(result);
  ::freeaddrinfo(result);
  return addresses;
}

std::optional<std::string> reverse_lookup(const IpAddress& address) {
  sockaddr_storage storage{};
  const auto length = static_cast<socklen_t>(to_socket_address(address, storage));
  char host[1024] = {};
  char service[32] = {};
  if (::getnameinfo(reinterpret_cast<const sockaddr*>(&storage), length, host, sizeof host,
                    service, sizeof service, NI_NAMEREQD | NI_NUMERICSERV) != 0) {
    return std::nullopt;
  }
  std::string name(host);
  // A name from the network can hold arbitrary bytes; one that is not UTF-8 is treated as no name
  // at all.
  if (!is_valid_utf8(name)) {
    return std::nullopt;
  }
  return name;
}

std::optional<std::filesystem::path> home_from_passwd() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf returns -1 when the system states no limit, so a first guess is used instead.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  for (;;) {
    passwd entry{};
    passwd* found = nullptr;
    const int rc = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
    // ERANGE means that the entry did not fit. From 16384 bytes the buffer can double ten times to
    // 16 MiB, after which the lookup gives up.
    if (rc == ERANGE && buffer.size() < (1u << 24)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    // A user without an entry gives rc 0 and a null found, so both have to be checked.
    if (rc != 0 || found == nullptr || found->pw_dir == nullptr) {
      return std::nullopt;
    }
    // pw_dir points into buffer, so the path makes its own copy before the buffer goes away.
    return std::filesystem::path(found->pw_dir);
  }
}

ReadLineResult read_stdin_line() {
  StdioLine read = read_stdio_line(stdin);
  ReadLineResult result{std::move(read.line), !read.read_any, std::nullopt};
  if (read.failed) {
    result.error = last_error();
  }
  return result;
}

}  // namespace

Platform real_platform() {
  Platform p;
  p.read_line = read_stdin_line;
  // A failed write to standard output sets the stream's error flag, which
  // flush_out reports; what standard error cannot take is lost either way.
  p.write_out = [](std::string_view text) {
    (void)std::fwrite(text.data(), 1, text.size(), stdout);
  };
  p.write_err = [](std::string_view text) {
    (void)std::fflush(stdout);  // keep the two streams in order on a shared terminal
    (void)std::fwrite(text.data(), 1, text.size(), stderr);
  };
  p.flush_out = []() -> std::optional<IoError> {
    // fflush can succeed although an earlier fwrite failed, so the sticky error flag is asked as
    // well.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
      return last_error();
    }
    return std::nullopt;
  };
  p.home_directory = home_from_passwd;
  p.read_file = read_whole_file;
  p.file_stamp = [](const std::filesystem::path& path) -> std::optional<FileStamp> {
    struct stat st {};
    // Follows symbolic links, so the stamp is that of the file behind the link and can be compared
    // with the one read_whole_file takes.
    if (::stat(path.c_str(), &st) != 0) {
      return std::nullopt;
    }
    return stamp_of(st);
  };
  p.exists = [](const std::filesystem::path& path) {
    struct stat st {};
    // lstat looks at the name itself, so a symbolic link whose target is missing still counts as a
    // taken name.
    return ::lstat(path.c_str(), &st) == 0;
  };
  p.copy_file = copy_to_new_file;
  p.rewrite_file = rewrite_in_place;
  p.resolve = resolve_host;
  p.reverse_name = reverse_lookup;
  p.display_path = [](const std::filesystem::path& path) { return path.string(); };
  return p;
}

// Copies every argument, the program name at index 0 included.
std::vector<std::string> command_line_arguments(int argc, char** argv) {
  std::vector<std::string> args;
  args.reserve(static_cast<std::size_t>(argc));
  for (int i = 0; i < argc; ++i) {
    args.emplace_back(argv[i]);
  }
  return args;
}

}  // namespace khprune
