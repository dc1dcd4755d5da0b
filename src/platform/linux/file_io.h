// What the Linux file operations share: opening without blocking, reads,
// writes and copies at an offset, flock, and new files and names in a folder.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "platform/linux/common.h"

namespace khprune::posix {

FileStamp stamp_of(const struct stat& st);

// The open file's stamp, asked anew at each call; none when fstat fails.
std::function<std::optional<FileStamp>()> stamp_now_of(std::shared_ptr<Descriptor> file);

// Opens without waiting for a writer (a FIFO would block a plain open) and
// gives back a regular file in blocking mode; `st` is what fstat said.
Result<std::shared_ptr<Descriptor>> open_nonblocking(const std::filesystem::path& path, int flags,
                                                     struct stat& st);

// Writes all of `data` at `offset`; retries partial and interrupted writes,
// and counts a write that accepts nothing as a failure.
WriteResult write_all_at(int fd, std::string_view data, std::uint64_t offset);

ReadAt read_at_of(std::shared_ptr<Descriptor> file);

// Writes through the shared descriptor, which it keeps open.
std::function<WriteResult(std::uint64_t, std::string_view)> write_at_of(
    const std::shared_ptr<Descriptor>& file);

// One try of an flock on the descriptor; a file system that offers none
// (NFS without its lock service, some FUSE ones) says so with ENOLCK or
// EOPNOTSUPP.
Result<LockState> try_flock(int fd, int operation);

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
Result<> copy_bytes(ReadPosition from, std::uint64_t length, WritePosition to);

std::string folder_of(const std::filesystem::path& path);

// The new name itself must survive a crash too; some file systems refuse
// to flush a folder, and the data is safe then all the same.
void flush_folder(const std::filesystem::path& path);

// A new file without a name in `folder` (O_TMPFILE), opened with `access`.
int open_unnamed(const std::string& folder, int access, mode_t mode);

// A file at `name` that was not there (O_EXCL), opened with `access`.
Result<int> create_new_file(const std::filesystem::path& name, int access, mode_t mode);

// The errors of a file system (or kernel) that makes no unnamed files.
bool unnamed_files_refused(int error);

// The name in /proc under which an open descriptor's file can be linked or
// opened again, whatever its own name is now (or when it has none).
std::string descriptor_path(int fd);

// False in a container or chroot without /proc: the calls through a
// descriptor's name then fail with ENOENT.
bool proc_mounted();

// A new name `to` for the open descriptor's file; -1 with errno on failure.
int link_descriptor(int fd, const std::filesystem::path& to);

}  // namespace khprune::posix
