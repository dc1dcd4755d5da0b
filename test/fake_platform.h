// An in-memory platform for unit tests: files, scripted answers and resolver
// tables; it records what was touched and can be told to fail.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "console/console.h"
#include "platform/platform.h"

namespace khprune {

struct FakePlatform {
  // The platform it hands out points back at this record, so a copy would
  // act on the original. Assigning a fresh one over it keeps the address,
  // and with it every platform already handed out.
  FakePlatform() = default;
  FakePlatform(const FakePlatform&) = delete;
  FakePlatform(FakePlatform&&) = delete;
  FakePlatform& operator=(const FakePlatform&) = delete;
  FakePlatform& operator=(FakePlatform&&) = default;

  // Files by path text; a file's stamp changes whenever its bytes change.
  std::map<std::string, std::string> files;
  std::set<std::string> directories;
  std::map<std::string, FileKind> kinds;  // of files that are not regular ones
  std::optional<std::filesystem::path> home = std::filesystem::path("/home/u");

  // What console() reads and writes.
  std::deque<Result<AnswerLine>> answers;  // read_line takes the next; empty = end of input
  // What platform()'s raw streams read and write, for standard_console:
  // standard input's bytes, and each write_stream call as it came.
  std::string input;
  std::optional<IoError> fail_input;
  std::vector<std::pair<Stream, std::string>> stream_writes;
  std::optional<IoError> fail_stream_out;  // every write to standard output from now on
  std::function<void()> before_answer;     // runs when an answer is read
  std::string out;
  std::string err;
  std::string transcript;  // out and err in the order written

  std::map<std::string, std::vector<IpAddress>> forward;  // absent host = lookup fails
  std::vector<std::pair<IpAddress, std::string>> reverse;
  std::vector<std::string> resolved;  // hosts passed to resolve
  int reverse_calls = 0;

  std::vector<std::pair<std::string, std::string>> copies;  // (from, to)
  std::vector<std::string> writes;                          // paths opened for the rewrite
  // What happened to the disk, in order: "lock", "hold", "copy", "open",
  // "scratch", "scratch write 0+12", "write 0+12", "truncate 12", "flush",
  // "release", "unlock", "remove" (a backup taken back);
  // for a replacement "new", "link", "copy 0+8 to 0", "write new 8+4",
  // "finish", "commit"; each entry made while signals are held ends in " (held)".
  std::vector<std::string> events;

  // The failure switches (fail_*: each the error its calls fail with) keep
  // their value for the test's whole run, and fail every call they cover,
  // with one exception: the three that an in-place rewrite's restore must
  // get past, fail_write, fail_truncate and fail_file_flush, fail one call
  // (the fail_write_call-th write, counting the writes to a replacement's
  // new file as well as those to the file rewritten in place; the first
  // truncate and the first flush of the file rewritten), and with
  // fail_restore every later one too.

  bool no_stamp = false;     // the system cannot say what a file's stamp is
  bool blind_stamp = false;  // only a change of size shows: an edit with its times set back
  std::size_t read_limit = SIZE_MAX;          // bytes one read returns at most
  std::optional<IoError> fail_read;           // every read of a file opened for reading
  std::set<std::string> unopenable;           // paths whose opening for reading is refused
  std::optional<IoError> fail_scratch_write;  // every write to a scratch file
  std::set<std::string> unwritable_folders;   // a scratch file there cannot be made
  std::vector<std::string> scratch_folders;   // where scratch files were made
  std::optional<IoError> fail_copy;
  std::optional<IoError> fail_remove;
  std::optional<IoError> fail_flush;  // standard output
  std::optional<IoError> fail_lock;
  std::map<std::string, IoError> fail_lock_of;  // the lock of one path alone
  // What one try of each lock on the file answers when no other program
  // holds it: the shared one a scan reads under, and the exclusive ones of a
  // save: try_lock_file's (where not_offered still gives the FileLock), and
  // its RewriteFile's.
  Result<LockState> shared_lock = LockState::held;
  Result<LockState> exclusive_lock = LockState::held;
  Result<LockState> rewrite_lock = LockState::held;
  std::optional<IoError> fail_hold;  // signals cannot be held
  std::optional<IoError> fail_open;  // opening for the rewrite
  // The `fail_write_call`-th write to a file (1-based) fails after taking
  // `partial_bytes` of it.
  std::optional<IoError> fail_write;
  int fail_write_call = 1;
  std::size_t partial_bytes = 0;
  std::optional<IoError> fail_truncate;    // the first truncate
  std::optional<IoError> fail_file_flush;  // the first flush of the file rewritten
  bool fail_restore = false;               // the writes, truncates and flushes after those fail too
  bool lying_restore = false;              // later writes report success but store other bytes
  std::function<void()> before_rewrite_open;  // another program, between lock and write
  bool renamed_over = false;  // another file has the path now, as the lock's path_names says

  // What decides between replacing the file and rewriting it in place: the
  // facts its locks start from (links, owner, rename; the calls are filled
  // in), the path as their real path unless path_resolved is false, and
  // may_write.
  FileLock lock_facts = one_link();
  bool path_resolved = true;
  bool writable = true;                  // may_write; when false, open_for_rewrite is refused too
  std::optional<IoError> fail_new_file;  // the folder takes no new file
  std::optional<IoError> fail_link;      // a backup link
  std::function<void()> during_link;     // another program, as the backup link is made
  std::optional<IoError> fail_finish;
  std::optional<IoError> fail_commit;
  bool stamp_unknown = false;  // the lock's stamp and path_names cannot say
  std::function<void()> before_commit;
  std::function<void()> during_rewrite;  // another program, while the new file is written
  // Another program, before each copy into the new file and each read of
  // the locked file (which the new file's bytes are read with).
  std::function<void()> before_copy;
  std::string unnamed;  // the new file's content while it is being written

  // Another program holding the file's lock, at the scan's shared lock, at
  // the save's, or (another run's scan, on Windows) at the rewrite's: it
  // lets go once it has been waited for 1.5 seconds, or never. Waits are
  // paced on a clock of the fake's own, which only the platform's pauses
  // move.
  enum class LockHolder { none, lets_go, never };
  LockHolder reading_held_by_another = LockHolder::none;
  LockHolder saving_held_by_another = LockHolder::none;
  LockHolder rewriting_held_by_another = LockHolder::none;
  std::chrono::milliseconds clock{0};

  // Programs on PATH by name (find_program), and what each run of one
  // gives: ssh's answer, say, or one ended at a bound (timed_out,
  // overflowed) as the real runner ends a program that hangs or floods.
  // Unset, a run fails to start.
  std::map<std::string, std::filesystem::path> programs;
  std::function<Result<ProgramRun>(const std::vector<std::string>& args)> program_run;
  std::vector<std::vector<std::string>> program_calls;  // the arguments of each run
  std::vector<ProgramBounds> program_bounds;
  std::set<std::string> read_only;  // paths that may_write refuses
  // Paths that name another path's file (a link): its stamp, index and all.
  // Their bytes are kept under both.
  std::map<std::string, std::string> other_names;

  // new_hmac_sha1 gives fake_hmac_sha1, whose keying (counted) or digests fail.
  std::optional<IoError> fail_hmac_key;
  std::optional<IoError> fail_hmac_digest;  // every digest of the HMACs it keys
  int hmac_keyings = 0;

  Platform platform();
  // Over answers, out, err and transcript, with fail_flush and before_answer.
  Console console();

 private:
  std::string identity_of(const std::string& path) const;
  void log(std::string event);
  static FileLock one_link();
  // What a try of a lock answers: busy while `holder` holds it (its first
  // busy answer at `since`), else `otherwise`.
  Result<LockState> another_program(LockHolder holder,
                                    std::optional<std::chrono::milliseconds>& since,
                                    const Result<LockState>& otherwise);
  WriteResult write_to(std::string& bytes, std::uint64_t offset, std::string_view written);
  std::map<std::string, std::int64_t> links_made_;  // by file: its change time moved on
  int held_ = 0;
  std::optional<std::chrono::milliseconds> reading_since_, saving_since_, rewriting_since_;
  int write_calls_ = 0;
  int truncate_calls_ = 0;
  int file_flush_calls_ = 0;
};

IpAddress ipv4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d);
IpAddress ipv6(std::string_view text);  // must parse

}  // namespace khprune
