// The seam to the operating system. Everything outside src/platform/ reaches
// the console, the file system, the resolver and the system's HMAC-SHA1 only
// through a Platform, so tests can hand in a fake (test/fake_platform.h).
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/ip_address.h"
#include "platform/read_write.h"
#include "result/io_error.h"
#include "result/result.h"

namespace khprune {

// What identifies a file and its content closely enough to notice that
// another program changed it: device/volume, inode/file index, size, the
// modification time and the change time (which no program can set back), in
// nanoseconds on POSIX and 100 ns units on Windows.
struct FileStamp {
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
  std::uint64_t size = 0;
  std::int64_t modified = 0;
  std::int64_t changed = 0;

  bool operator==(const FileStamp&) const = default;
};

// What the path of a locked file names now.
enum class PathNames {
  locked_file,     // still the locked file
  another_or_none  // another file, or nothing
};

// What an open file is: a regular file, the null device (read as empty),
// or anything else (a folder, a FIFO, another device), which is no
// known-hosts file. (Opening never waits on a FIFO's writer.)
enum class FileKind { regular, null_device, other };

// One try of a lock, which never waits: held; not offered by the file
// system (the file is open all the same, without it); or busy, held by
// another program, and not had. How long to try again, and whether a run
// goes on without a lock, are decided above the seam.
enum class LockState { held, not_offered, busy };

// The records below that stand for an open file (ReadableFile, RewriteFile,
// ScratchFile, Replacement, FileLock) hold its handle in each of their
// operations: the handle, and every lock taken on it, lasts as long as the
// record or any copy of one of its operations, and goes with the last of
// them. The same on both systems.

// A file held open for reading.
struct ReadableFile {
  ReadAt read_at;
  FileKind kind = FileKind::regular;
  // The open file's stamp now; none when the system cannot say, so that a
  // rewrite of what was read is refused. Only a regular file has one.
  std::function<std::optional<FileStamp>()> stamp;
  // Tries once to take the shared lock that a regular file is read under,
  // against another run's rewrite in place.
  std::function<Result<LockState>()> try_shared_lock;
};

// The locked file opened again, for reading and writing, for its rewrite
// in place.
struct RewriteFile {
  // Of this very handle; none when the system cannot say.
  std::function<std::optional<FileStamp>()> stamp;
  WriteAt write_at;
  // Sets the file's length.
  std::function<Result<>(std::uint64_t length)> truncate;
  ReadAt read_at;
  // Flushes what was written to the disk.
  std::function<Result<>()> flush;
  // Tries once to take the exclusive lock that keeps other runs' scans out
  // while the file is rewritten in place; held at once where the FileLock
  // already keeps them out (Linux).
  std::function<Result<LockState>()> try_exclusive_lock;
};

// A file for scratch data that no other program opens by name; it goes
// with its handle.
struct ScratchFile {
  WriteAt write_at;
  ReadAt read_at;
};

// The new file that replaces the known-hosts file whole. Until `commit` it
// has no name (or a temporary one beside the file); its handle gone before
// that, it goes and the old file was never touched.
struct Replacement {
  WriteAt write_at;
  // Copies `length` bytes of the locked file from `from` to the new one at
  // `to`, inside the kernel where it can (a file system may share the blocks).
  std::function<Result<>(std::uint64_t from, std::uint64_t length, std::uint64_t to)> copy_range;
  // Gives the new file the old one's owner, group, permission bits and
  // extended attributes (on Windows its attributes), then flushes it to disk.
  std::function<Result<>()> finish;
  // Renames the new file over the old one and flushes the folder, so the
  // new name survives a power cut. An error means the old file still
  // stands under its name.
  std::function<Result<>()> commit;
};

// An exclusive lock on a file against other runs of this program (readers
// that take no lock are never blocked): on Linux an flock on the file, on
// Windows this run's turn on it. It hands out what the system knows of the
// locked file and what can be done with it; what that means for a save (the
// stamp at the lock, replace or rewrite in place) is worked out above the
// seam.
//
// What a commit does to it: on Linux the lock's descriptor stays open to the
// end, so `stamp` and `path_names` answer but for a failing system call, and
// after a commit the path names the new file. On Windows, which renames over
// no open file, Replacement::commit closes the lock's handle on the file
// first (the turn stays): from then on, whether the rename went or was
// refused, both say they cannot tell.
struct FileLock {
  // Reads the locked file.
  ReadAt read_at;
  // The locked file's stamp now, from the lock's own handle; none when the
  // system cannot say.
  std::function<std::optional<FileStamp>()> stamp;
  // What the path names now; none when the system cannot say.
  std::function<std::optional<PathNames>()> path_names;
  // Where the locked file lives, links resolved; none when the system could
  // not say.
  std::optional<std::filesystem::path> real_path;
  // Its hard links when the lock was had; none when the system could not say.
  std::optional<std::uint64_t> links;
  // A new file can be given its owner and group.
  bool owner_can_be_given = true;
  // No other program's handle stops a rename over it (always on Linux).
  bool rename_allowed = true;

  // A hard link to the locked file at `to`, never over an existing name
  // (AlreadyExists); the folder is flushed.
  std::function<Result<>(const std::filesystem::path& to)> link_as;
  // A new file in the folder of `real_path`, to replace the locked file;
  // asked for only when real_path is known.
  std::function<Result<Replacement>()> start_replacement;
  // The locked file itself (not whatever its path names now) opened for
  // reading and writing, in place: its identity, links and attributes stay.
  std::function<Result<RewriteFile>()> open_for_rewrite;
};

// An HMAC-SHA1, or a SHA-1 digest.
using Sha1Digest = std::array<std::uint8_t, 20>;

// HMAC-SHA1 (RFC 2104) from the system's own cryptography, one state that
// takes key after key: `set_key` makes the keyed inner and outer states,
// and each `digest` starts again from them, so many messages under one key
// cost a keying and then two hash blocks a short message, and a scan that
// keys it again for every hashed line allocates nothing for them.
struct HmacSha1 {
  std::function<Result<>(std::span<const std::uint8_t> key)> set_key;
  // Of `message` under the last key set.
  std::function<Result<Sha1Digest>(std::string_view message)> digest;
};

// A new HMAC-SHA1 state, to be keyed before its first digest.
using NewHmacSha1 = std::function<Result<HmacSha1>()>;

// The two output streams of the process.
enum class Stream { out, err };

// How much of another program's output is taken, and for how long it may run.
struct ProgramBounds {
  std::size_t max_output = 0;  // bytes of standard output; more ends it
  std::chrono::milliseconds max_time{0};
};

// How another program's run ended, and what it wrote.
struct ProgramRun {
  // Its exit status; none when it was ended (past a bound, or by a signal).
  std::optional<int> status;
  bool timed_out = false;   // ended at the time bound
  bool overflowed = false;  // ended for writing more than the bound
  std::string out;          // at most the bound
  std::string err;          // at most the bound too
};

struct Platform {
  // Writes all of `bytes` to the stream (UTF-16 on a Windows console);
  // retries partial and interrupted writes, and counts a write that
  // accepts nothing as a failure.
  std::function<Result<>(Stream, std::string_view bytes)> write_stream;
  // Reads standard input up to and with the next line feed, but no more
  // than `max` bytes; "" at its end. (A Windows console gives its line as
  // UTF-8, ended by a line feed.)
  std::function<Result<std::string>(std::size_t max)> read_stream;

  // The user's home (profile) folder, or nothing when there is none.
  std::function<std::optional<std::filesystem::path>()> home_directory;
  // Opens a file for reading, never waiting on a FIFO or device, and says
  // what kind it is.
  std::function<Result<ReadableFile>(const std::filesystem::path&)> open_for_reading;
  // True when a metadata query on the path (not following a final link) succeeds.
  std::function<bool(const std::filesystem::path&)> exists;
  // Copies `from` to the new file `to` (never over an existing one: that is
  // AlreadyExists) with `from`'s permission bits, and flushes it to disk. A
  // copy that fails leaves no partial file behind.
  std::function<Result<>(const std::filesystem::path& from, const std::filesystem::path& to)>
      copy_file;
  // True when the user may write the file at the path (on Windows: unless
  // it is read-only).
  std::function<bool(const std::filesystem::path&)> may_write;
  // Removes the name `path` (of a file; the file itself goes with its last
  // name).
  std::function<Result<>(const std::filesystem::path&)> remove_file;
  // Tries once to lock the existing regular file at the path; never waits.
  // None while another run holds it (busy). Where the file system offers
  // no locks, the FileLock is had all the same: a save's stamp checks still
  // catch another run's change. Every other failure is the error.
  std::function<Result<std::optional<FileLock>>(const std::filesystem::path&)> try_lock_file;
  // A new scratch file in `folder`.
  std::function<Result<ScratchFile>(const std::filesystem::path& folder)> open_scratch_file;
  // Holds back the signals (console events on Windows) that would end the
  // process until the last copy of the token goes; then they take effect.
  std::function<Result<std::shared_ptr<void>>()> hold_signals;

  // The IPv4 and IPv6 addresses getaddrinfo gives for `host`, in order, or
  // nothing when the lookup fails.
  std::function<std::optional<std::vector<IpAddress>>(const std::string& host)> resolve;
  // The name getnameinfo gives for the address (a name is required), or
  // nothing when there is none. Its bytes as the system has them: UTF-8 where
  // it is text (on Windows an unpaired surrogate stays as the three bytes it
  // would encode to, which are not).
  std::function<std::optional<std::string>(const IpAddress&)> reverse_name;

  // HMAC-SHA1: nettle's on Linux, CNG's on Windows.
  NewHmacSha1 new_hmac_sha1;

  // The program `name` (on Windows `name`.exe) in the first absolute
  // folder of PATH that has it; never one that is empty, relative or the
  // current folder, so a folder someone else filled cannot offer its own.
  std::function<std::optional<std::filesystem::path>(std::string_view name)> find_program;
  // Runs `program` with `args` (no shell), standard input empty, and takes
  // its output within `bounds`; past either bound it is ended. The error is
  // a failure to start it.
  std::function<Result<ProgramRun>(const std::filesystem::path& program,
                                   const std::vector<std::string>& args,
                                   const ProgramBounds& bounds)>
      run_program;

  // The path that UTF-8 text names (a word of the command line, a line of
  // another program's answer).
  std::function<std::filesystem::path(const std::string& text)> path_from_text;

  // The steady clock, and a pause of this thread: what a wait for
  // another program's lock is paced by.
  std::function<std::chrono::steady_clock::time_point()> steady_now;
  std::function<void(std::chrono::milliseconds)> pause;

  // The system's folder for temporary files (TMPDIR or /tmp on POSIX).
  std::function<std::filesystem::path()> temporary_folder;

  // The path as UTF-8 text for messages.
  std::function<std::string(const std::filesystem::path&)> display_path;
};

// The real platform of this build; building it also sets the process up
// (on Linux, SIGPIPE and SIGXFSZ are ignored, so they become errors).
Platform real_platform();

// The process's arguments as UTF-8 (on Windows from the wide command line).
// An argument that is not valid text is passed on as the bytes it has.
std::vector<std::string> command_line_arguments(int argc, char** argv);

}  // namespace khprune
