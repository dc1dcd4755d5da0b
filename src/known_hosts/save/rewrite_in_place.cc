#include "known_hosts/save/rewrite_in_place.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "known_hosts/save/backup.h"
#include "known_hosts/lock_patience.h"
#include "known_hosts/save/new_content.h"
#include "known_hosts/save/since_scan.h"

namespace khprune {

namespace {

// The rewrite over the old bytes: the new content, then the length, then
// the flush.
Result<> rewrite_from(const RewriteFile& file, const ScannedFile& scanned,
                      std::span<const HostMatch> removed, std::uint64_t start, Progress& progress) {
  progress.end = start;
  if (Result<> written =
          write_new_content(file.read_at, file.write_at, scanned, removed, start, progress);
      !written.ok()) {
    return written;
  }
  progress.truncate_tried = true;
  if (Result<> truncated = file.truncate(progress.end); !truncated.ok()) {
    return truncated;
  }
  return file.flush();
}

// Bytes per step of a restore or a comparison.
constexpr std::size_t k_restore_bytes = std::size_t{1} << 20;

// Reads exactly `into.size()` bytes at `offset`.
bool read_exactly(const ReadAt& read_at, std::uint64_t offset, std::span<char> into) {
  for (std::size_t got = 0; got < into.size();) {
    const Result<std::size_t> read = read_at(offset + got, into.subspan(got));
    if (!read.ok() || read.value() == 0) {
      return false;
    }
    got += read.value();
  }
  return true;
}

// Where a rewrite may have changed the file: from its first changed byte
// to the old end.
struct ChangedPart {
  std::uint64_t start = 0;
  std::uint64_t old_size = 0;
};

// True when the file holds exactly the old bytes in that part, and ends there.
bool holds_old_bytes(const RewriteFile& file, const ReadAt& old_bytes, ChangedPart part) {
  const std::uint64_t start = part.start;
  const std::uint64_t size = part.old_size;
  const auto now = std::make_unique_for_overwrite<char[]>(k_restore_bytes);
  const auto then = std::make_unique_for_overwrite<char[]>(k_restore_bytes);
  for (std::uint64_t offset = start; offset < size;) {
    const auto n =
        static_cast<std::size_t>(std::min<std::uint64_t>(k_restore_bytes, size - offset));
    if (!read_exactly(file.read_at, offset, {now.get(), n}) ||
        !read_exactly(old_bytes, offset, {then.get(), n}) ||
        std::memcmp(now.get(), then.get(), n) != 0) {
      return false;
    }
    offset += n;
  }
  char past_end = 0;
  const Result<std::size_t> read = file.read_at(size, {&past_end, 1});
  return read.ok() && read.value() == 0;
}

// Puts the old bytes back after a failed rewrite. Only bytes before the
// end of what was written can differ unless the length changed, so a write
// that failed at a size limit is undone without writing past it.
bool restore(const RewriteFile& file, const ReadAt& old_bytes, ChangedPart part,
             const Progress& progress) {
  const std::uint64_t start = part.start;
  const std::uint64_t size = part.old_size;
  const bool length_changed = progress.truncate_tried || progress.end > size;
  const std::uint64_t until = length_changed ? size : progress.end;
  const auto buffer = std::make_unique_for_overwrite<char[]>(k_restore_bytes);
  for (std::uint64_t offset = start; offset < until;) {
    const auto n =
        static_cast<std::size_t>(std::min<std::uint64_t>(k_restore_bytes, until - offset));
    if (!read_exactly(old_bytes, offset, {buffer.get(), n}) ||
        !file.write_at(offset, {buffer.get(), n}).status.ok()) {
      return false;
    }
    offset += n;
  }
  if (length_changed && !file.truncate(size).ok()) {
    return false;
  }
  return file.flush().ok() && holds_old_bytes(file, old_bytes, part);
}

// The rewrite with its restore; the error, with word of possible damage
// when the restore failed and the file is no longer the old one (a step
// that failed before it changed a byte leaves it so, restore or not).
Result<> rewrite_with_restore(const RewriteFile& file, const ScannedFile& scanned,
                              std::span<const HostMatch> removed, std::uint64_t start,
                              const ReadAt& old_bytes, const std::string& backup) {
  Progress progress;
  Result<> rewritten = rewrite_from(file, scanned, removed, start, progress);
  const ChangedPart part{start, scanned.size};
  if (rewritten.ok() || restore(file, old_bytes, part, progress) ||
      holds_old_bytes(file, old_bytes, part)) {
    return rewritten;
  }
  IoError error = std::move(rewritten).error();
  error.follow_up =
      backup.empty()
          ? "known_hosts may be damaged: its old content could not be put back, and no "
            "backup was made.\n"
          : "known_hosts may be damaged: its old content could not be put back. The backup "
            "is " +
                backup + "\n";
  return error;
}

// Copies the file from `start` to its end into a new scratch file in
// `folder`, and reads that copy (at offsets from 0).
Result<ReadAt> copy_tail(const Platform& platform, const RewriteFile& file, std::uint64_t start,
                         const std::filesystem::path& folder) {
  Result<ScratchFile> made = platform.open_scratch_file(folder);
  if (!made.ok()) {
    return std::move(made).error();
  }
  const ScratchFile& scratch = made.value();
  const auto buffer = std::make_unique_for_overwrite<char[]>(k_restore_bytes);
  for (std::uint64_t offset = start;;) {
    Result<std::size_t> read = file.read_at(offset, {buffer.get(), k_restore_bytes});
    if (!read.ok()) {
      return std::move(read).error();
    }
    if (read.value() == 0) {
      break;
    }
    WriteResult written = scratch.write_at(offset - start, {buffer.get(), read.value()});
    if (!written.status.ok()) {
      return std::move(written.status).error();
    }
    offset += read.value();
  }
  return scratch.read_at;
}

// A copy of the part from `start`, which a failed rewrite is undone from:
// in the file's own folder (the same file system), else in the temporary
// folder; the first failure when neither works.
Result<ReadAt> copy_changing_part(const Platform& platform, const RewriteFile& file,
                                  const std::filesystem::path& path, std::uint64_t start) {
  Result<ReadAt> copy = copy_tail(platform, file, start, path.parent_path());
  if (!copy.ok()) {
    Result<ReadAt> elsewhere = copy_tail(platform, file, start, platform.temporary_folder());
    if (elsewhere.ok()) {
      return elsewhere;
    }
  }
  return copy;
}

// What a failed rewrite is undone from: the backup, else a copy of the
// part that changes; neither is held in this process's memory.
Result<ReadAt> copy_changing_part_or_backup(const Platform& platform, const RewriteFile& file,
                                            const std::filesystem::path& path, std::uint64_t start,
                                            const std::optional<std::filesystem::path>& backup) {
  if (!backup) {
    return copy_changing_part(platform, file, path, start);
  }
  // The backup this run made: nobody else's lock is waited for on it.
  Result<ReadableFile> opened = platform.open_for_reading(*backup);
  if (!opened.ok()) {
    return std::move(opened).error();
  }
  return std::move(opened).value().read_at;
}

}  // namespace

Result<> rewrite_in_place(const SaveInputs& save, std::uint64_t start) {
  const Platform& platform = save.platform;
  // Opened before the backup is made, so that a file that cannot be
  // written (a read-only one, say) fails the run without leaving a backup.
  const Result<RewriteFile> opened = save.lock.open_for_rewrite();
  if (!opened.ok()) {
    return opened.error();
  }
  const RewriteFile& file = opened.value();
  // Another run's scan that reads the file now is waited for; a file system
  // that offers no such lock is no reason to stop.
  if (Result<LockState> locked =
          wait_for_lock_on(platform, save.console, save.path, file.try_exclusive_lock);
      !locked.ok()) {
    return std::move(locked).error();
  }
  std::optional<std::filesystem::path> backup;
  if (!save.no_backup) {
    Result<std::filesystem::path> made = copy_backup(platform, save.path);
    if (!made.ok()) {
      return std::move(made).error();
    }
    backup = std::move(made).value();
  }
  // Until the first write the file is as it was, and a backup is taken back.
  const auto failed_unchanged = [&](IoError error) -> Result<> {
    if (backup) {
      take_back_backup(platform, save.announce_backup, *backup);
    }
    return error;
  };
  // Checked on the very handle that is written, and on the path: a program
  // that appended to the file is not overwritten, nor is another file
  // renamed over it rewritten behind the path's back; nor a file of which
  // the system cannot say so.
  if (since_scan(file.stamp(), save.scanned) != SinceScan::unchanged ||
      since_scan(save.lock, save.scanned) != SinceScan::unchanged) {
    return failed_unchanged(changed_since_read());
  }
  Result<ReadAt> source = copy_changing_part_or_backup(platform, file, save.path, start, backup);
  if (!source.ok()) {
    return failed_unchanged(std::move(source).error());
  }
  if (backup) {
    save.announce_backup(*backup);
  }
  const ReadAt& read_source = source.value();
  const std::uint64_t base = backup ? 0 : start;
  const ReadAt old_bytes = [&](std::uint64_t offset, std::span<char> into) {
    return read_source(offset - base, into);
  };
  return rewrite_with_restore(file, save.scanned, save.removed, start, old_bytes,
                              backup ? platform.display_path(*backup) : std::string());
}

}  // namespace khprune
