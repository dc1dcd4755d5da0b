#include "known_hosts/rewrite.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "known_hosts/lines.h"
#include "text/unicode.h"

namespace khprune {

Result<std::filesystem::path> create_backup(const Platform& platform,
                                            const std::filesystem::path& path,
                                            const FileLock* link_from) {
  std::filesystem::path candidate = path;
  candidate.replace_extension("old");
  // Every run searches from .old upwards, so a gap (say at .old1) is reused.
  for (std::uint64_t k = 1; platform.exists(candidate); ++k) {
    const std::string name = candidate.stem().string() + ".old" + std::to_string(k);
    // parent_path() drops the last component with its separator; operator/
    // then adds the preferred one (a backslash on Windows).
    candidate = candidate.parent_path() / name;
  }
  // A link costs nothing whatever the size and is exactly the old file; a
  // file system without links (or a link across mounts) gets a copy. A name
  // taken meanwhile is never overwritten either way.
  Result<> made;
  if (link_from != nullptr) {
    made = link_from->link_as(candidate);
  }
  if (link_from == nullptr || (!made.ok() && made.error().kind != "AlreadyExists")) {
    made = platform.copy_file(path, candidate);
  }
  if (!made.ok()) {
    return std::move(made).error();
  }
  platform.write_out("Backup created at: " + platform.display_path(candidate) + "\n");
  return candidate;
}

namespace {

IoError changed_since_read() {
  return fixed_error("Other", "known_hosts changed since it was read; nothing was removed");
}

bool is_unchanged(const std::optional<FileStamp>& now, const std::optional<FileStamp>& loaded) {
  return now && loaded && *now == *loaded;
}

// How far a rewrite got: the end of what it wrote, and whether it tried to
// set the length (after which the length may differ).
struct Progress {
  std::uint64_t end = 0;
  bool truncate_tried = false;
};

using WriteAt = std::function<WriteResult(std::uint64_t offset, std::string_view data)>;

// True when `offset` starts a line of the file as it is now.
bool starts_a_line(const ReadAt& read_at, std::uint64_t offset) {
  if (offset == 0) {
    return true;
  }
  char before = 0;
  const Result<std::size_t> read = read_at(offset - 1, {&before, 1});
  return read.ok() && read.value() == 1 && before == '\n';
}

// The line that starts at `offset` ends at the line feed after `from`, or
// at the end of `text`; the line without its line feed.
std::string_view line_from(std::string_view text, std::size_t from) {
  const std::size_t feed = text.find('\n', from);
  return text.substr(from, feed == std::string_view::npos ? std::string_view::npos : feed - from);
}

// The new content from `start` (a line start, where the first byte
// changes), read from the old file and written from `progress.end` on, to a
// new file or over the old one: in place every kept byte moves to a lower
// offset or stays, so the forward copy never overwrites what it has yet to
// read. A block's new content is gathered at its own front and written in
// one call. Before `first_change` lines are only split where one is
// removed. The bytes read are not trusted: a program that takes no lock may
// have written anything since the scan, so what no longer reads as the
// scanned file stops the rewrite.
struct NewContent {
  NewContent(const WriteAt& write_at, const ScannedFile& scanned,
             std::span<const HostMatch> removed, Progress& progress)
      : write_at(write_at), first_change(scanned.first_change), removed(removed),
        progress(progress), kept_any(progress.end > 0) {}

  const WriteAt& write_at;
  const std::uint64_t first_change;
  const std::span<const HostMatch> removed;
  Progress& progress;
  // A kept line, even an empty one, means the file is not left empty.
  bool kept_any;
  std::size_t next_removed = 0;
  // A last line without a line feed, with no room for one in its block.
  bool line_feed_missing = false;

  // Takes one block of whole lines at `offset`, rewriting it at its own front.
  Result<> take(std::span<char> block, std::uint64_t offset) {
    const std::string_view text(block.data(), block.size());
    std::size_t kept = 0;
    const auto keep = [&](std::string_view bytes) {
      std::memmove(block.data() + kept, bytes.data(), bytes.size());
      kept += bytes.size();
      kept_any = true;
    };
    for (std::size_t pos = 0; pos < text.size();) {
      const std::uint64_t next_gone =
          next_removed < removed.size() ? removed[next_removed].offset : UINT64_MAX;
      const std::uint64_t stop = std::min(first_change, next_gone);
      if (stop > offset + pos) {
        // Whole lines as written: their bytes stay as they are.
        const std::size_t until =
            static_cast<std::size_t>(std::min<std::uint64_t>(text.size(), stop - offset));
        keep(text.substr(pos, until - pos));
        pos = until;
        continue;
      }
      // The trim and the field split read whole characters.
      if (!is_valid_utf8(line_from(text, pos))) {
        return changed_since_read();
      }
      const Line line = next_line(text, pos);
      if (offset + line.start == next_gone) {
        // Only the very line that was listed goes: one that does not start
        // a line or names another host means the file is not the one that
        // was scanned after all.
        const bool starts_a_line = line.start == 0 || text[line.start - 1] == '\n';
        if (!starts_a_line || host_field_of(line.text) != removed[next_removed].host_field) {
          return changed_since_read();
        }
        ++next_removed;
      } else if (line.as_written) {
        keep(text.substr(line.start, line.end - line.start));
      } else {
        keep(line.text);
        if (kept < line.end) {
          block[kept++] = '\n';
        } else {
          line_feed_missing = true;
        }
      }
    }
    return kept == 0 ? Result<>() : write({block.data(), kept});
  }

  // After the last block: every listed line was found, and the content
  // ends in a line feed (a lone one when nothing is kept).
  Result<> finish() {
    if (next_removed != removed.size()) {
      return changed_since_read();  // a listed line was not found at all
    }
    return line_feed_missing || !kept_any ? write("\n") : Result<>();
  }

  Result<> write(std::string_view bytes) {
    WriteResult written = write_at(progress.end, bytes);
    progress.end += written.written;
    return std::move(written.status);
  }
};

Result<> write_new_content(const ReadAt& read_at, const WriteAt& write_at,
                           const ScannedFile& scanned, std::span<const HostMatch> removed,
                           std::uint64_t start, Progress& progress) {
  if (!starts_a_line(read_at, start)) {
    return changed_since_read();
  }
  NewContent content(write_at, scanned, removed, progress);
  Result<> walked = for_each_block(read_at, start, [&](std::span<char> block, std::uint64_t offset) {
    return content.take(block, offset);
  });
  return walked.ok() ? content.finish() : walked;
}

// The rewrite over the old bytes: the new content, then the length, then
// the flush.
Result<> rewrite_from(const RewriteFile& file, const ScannedFile& scanned,
                      std::span<const HostMatch> removed, std::uint64_t start,
                      Progress& progress) {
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
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(k_restore_bytes, size - offset));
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
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(k_restore_bytes, until - offset));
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
// when the restore failed.
Result<> write_known_hosts(const RewriteFile& file, const ScannedFile& scanned,
                           std::span<const HostMatch> removed, std::uint64_t start,
                           const ReadAt& old_bytes, const std::string& backup) {
  Progress progress;
  Result<> rewritten = rewrite_from(file, scanned, removed, start, progress);
  if (rewritten.ok() || restore(file, old_bytes, {start, scanned.size}, progress)) {
    return rewritten;
  }
  IoError error = std::move(rewritten).error();
  error.follow_up =
      backup.empty()
          ? "known_hosts may be damaged: its old content could not be put back, and no "
            "backup was made.\n"
          : "known_hosts may be damaged: its old content could not be put back. The backup "
            "is " + backup + "\n";
  return error;
}

// Copies the file from `start` to its end into a new scratch file in `folder`.
Result<ReadableFile> copy_tail(const Platform& platform, const RewriteFile& file,
                               std::uint64_t start, const std::filesystem::path& folder) {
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
  return ReadableFile{std::nullopt, scratch.read_at};
}

// A copy of the part from `start`, which a failed rewrite is undone from:
// in the file's own folder (the same file system), else in the temporary
// folder; the first failure when neither works.
Result<ReadableFile> copy_changing_part(const Platform& platform, const RewriteFile& file,
                                        const std::filesystem::path& path, std::uint64_t start) {
  Result<ReadableFile> copy = copy_tail(platform, file, start, path.parent_path());
  if (!copy.ok()) {
    Result<ReadableFile> elsewhere = copy_tail(platform, file, start, platform.temporary_folder());
    if (elsewhere.ok()) {
      return elsewhere;
    }
  }
  return copy;
}

// Whether a run goes on after taking a lock on the file. A file system that
// offers no locks is no reason to stop: the stamp checks still catch a
// change another run made, only later. Any other failure to lock is.
Result<> lock_taken(const Result<LockState>& lock) {
  if (!lock.ok()) {
    return lock.error();
  }
  return {};
}

// Rewrites the file in place, where replacing it would lose something:
// the backup is a copy, and a step that fails has the old bytes put back.
Result<> rewrite_in_place(const Platform& platform, const std::filesystem::path& path,
                          const ScannedFile& scanned, std::span<const HostMatch> removed,
                          bool no_backup, std::uint64_t start) {
  std::optional<std::filesystem::path> backup;
  if (!no_backup) {
    Result<std::filesystem::path> made = create_backup(platform, path);
    if (!made.ok()) {
      return std::move(made).error();
    }
    backup = std::move(made).value();
  }
  const Result<RewriteFile> opened = platform.open_for_rewrite(path);
  if (!opened.ok()) {
    return opened.error();
  }
  const RewriteFile& file = opened.value();
  if (Result<> locked = lock_taken(file.lock); !locked.ok()) {
    return locked;
  }
  // Checked on the very handle that is written: a program that renamed
  // another file over this one, or appended to it, is not overwritten.
  if (!is_unchanged(file.stamp, scanned.stamp)) {
    return changed_since_read();
  }
  // What a failed rewrite is undone from: the backup, else a copy of the
  // part that changes; neither is held in this process's memory.
  const Result<ReadableFile> source = backup ? platform.open_for_reading(*backup)
                                             : copy_changing_part(platform, file, path, start);
  if (!source.ok()) {
    return source.error();
  }
  const ReadAt& read_source = source.value().read_at;
  const std::uint64_t base = backup ? 0 : start;
  const ReadAt old_bytes = [&](std::uint64_t offset, std::span<char> into) {
    return read_source(offset - base, into);
  };
  return write_known_hosts(file, scanned, removed, start, old_bytes,
                           backup ? platform.display_path(*backup) : std::string());
}

// The same stamp but for the change time, which a new link to the file sets.
bool same_but_change_time(const std::optional<FileStamp>& now, const std::optional<FileStamp>& before) {
  if (!now || !before) {
    return false;
  }
  FileStamp ignoring = *now;
  ignoring.changed = before->changed;
  return ignoring == *before;
}

// The length of the listed line at `match.offset`, with its line feed, once
// it is seen to be that line: it starts a line and names the listed host.
Result<std::uint64_t> listed_line_length(const ReadAt& read_at, const HostMatch& match) {
  if (!starts_a_line(read_at, match.offset)) {
    return changed_since_read();
  }
  std::string bytes;
  std::array<char, 4096> chunk{};
  std::size_t feed = std::string::npos;
  while (feed == std::string::npos) {
    Result<std::size_t> read = read_at(match.offset + bytes.size(), chunk);
    if (!read.ok()) {
      return std::move(read).error();
    }
    const std::size_t got = read.value();
    if (got == 0) {
      break;
    }
    const std::size_t searched = bytes.size();
    bytes.append(chunk.data(), got);
    feed = bytes.find('\n', searched);
  }
  const std::string_view line = line_from(bytes, 0);
  if (!is_valid_utf8(line) || host_field_of(trim_white_space(line)) != match.host_field) {
    return changed_since_read();
  }
  return std::uint64_t{line.size() + (feed == std::string::npos ? 0 : 1)};
}

// The new content into the new file: the lines that stay as written are
// copied inside the kernel, up to each removed line and to the first line
// to trim; from there on, the blocks are rewritten as in place.
Result<> write_replacement(const FileLock& lock, const Replacement& next,
                           const ScannedFile& scanned, std::span<const HostMatch> removed) {
  Progress progress;
  std::uint64_t from = 0;
  const auto copy_to = [&](std::uint64_t end) -> Result<> {
    if (end <= from) {
      return {};
    }
    Result<> copied = next.copy_range(from, end - from, progress.end);
    progress.end += end - from;
    from = end;
    return copied;
  };
  std::size_t k = 0;
  for (; k < removed.size() && removed[k].offset < scanned.first_change; ++k) {
    if (removed[k].offset < from) {
      return changed_since_read();
    }
    if (Result<> copied = copy_to(removed[k].offset); !copied.ok()) {
      return copied;
    }
    Result<std::uint64_t> length = listed_line_length(lock.read_at, removed[k]);
    if (!length.ok()) {
      return std::move(length).error();
    }
    from += length.value();
  }
  if (Result<> copied = copy_to(scanned.first_change); !copied.ok()) {
    return copied;
  }
  return write_new_content(lock.read_at, next.write_at, scanned, removed.subspan(k), from, progress);
}

// The steps of a replacement after the new file was started: write it,
// finish it, check that nobody changed the old one, link the backup, rename.
Result<> complete_replacement(const Platform& platform, const std::filesystem::path& path,
                              const FileLock& lock, const Replacement& next,
                              const ScannedFile& scanned, std::span<const HostMatch> removed,
                              bool no_backup) {
  if (Result<> written = write_replacement(lock, next, scanned, removed); !written.ok()) {
    return written;
  }
  if (Result<> finished = next.finish(); !finished.ok()) {
    return finished;
  }
  // An ssh that appended a key meanwhile (it takes no lock) is not
  // overwritten: what is left is the moment between this check and the rename.
  if (!is_unchanged(lock.stamp_now(), scanned.stamp)) {
    return changed_since_read();
  }
  // The backup only now, so that a new file that could not be written
  // leaves nothing behind. A link sets the file's change time and nothing
  // else, which is all that may differ after it.
  if (!no_backup) {
    Result<std::filesystem::path> made = create_backup(platform, path, &lock);
    if (!made.ok()) {
      return std::move(made).error();
    }
    if (!same_but_change_time(lock.stamp_now(), scanned.stamp)) {
      return changed_since_read();
    }
  }
  return next.commit();
}

// How an attempt to replace the file whole ended.
struct Replaced {
  bool in_place = false;  // not tried after all: the folder takes no new file
  Result<> outcome;
};

// Replaces the file whole: the new content goes to a new file beside it,
// which is flushed and renamed over it, so a crash at any moment leaves the
// old file or the new one. The backup is a link to the old file, made once
// the new one is complete.
Replaced replace_known_hosts(const Platform& platform, const std::filesystem::path& path,
                             const FileLock& lock, const ScannedFile& scanned,
                             std::span<const HostMatch> removed, bool no_backup) {
  const Result<Replacement> started = lock.start_replacement();
  if (!started.ok()) {
    return {true, {}};
  }
  Result<> outcome =
      complete_replacement(platform, path, lock, started.value(), scanned, removed, no_backup);
  // A step that failed on a file that another program changed meanwhile
  // (truncated, say) failed because of that change.
  if (!outcome.ok() && outcome.error().kind != "Other" &&
      !same_but_change_time(lock.stamp_now(), scanned.stamp)) {
    outcome = changed_since_read();
  }
  return {false, std::move(outcome)};
}

}  // namespace

Result<> save_known_hosts(const Platform& platform, const std::filesystem::path& path,
                          const ScannedFile& scanned, std::span<const HostMatch> removed,
                          bool no_backup) {
  // Another run waits here until this one is done, and then sees the change.
  // The lock is taken only now, after the answer: never while a question waits.
  const Result<FileLock> locked = platform.lock_file(path);
  if (!locked.ok()) {
    return locked.error();
  }
  const FileLock& lock = locked.value();
  if (Result<> taken = lock_taken(lock.lock); !taken.ok()) {
    return taken;
  }
  if (!is_unchanged(lock.stamp, scanned.stamp)) {
    return changed_since_read();
  }
  // From the first byte of the backup to the last of the rewrite, an
  // interrupt waits, so neither file is ever left half-written.
  // Unprotected, a rewrite in place could be cut short half-done, so a
  // failure to hold them stops the run before anything is written.
  const Result<std::shared_ptr<void>> signals_held = platform.hold_signals();
  if (!signals_held.ok()) {
    return signals_held.error();
  }
  // Nothing before the first removed line or the first line to trim changes.
  const std::uint64_t start =
      removed.empty() ? scanned.first_change : std::min(scanned.first_change, removed.front().offset);
  // A rename would split a file's hard links, or give it another owner; and
  // on Windows another program's handle can refuse it. Then the file is
  // rewritten in place. A file the user made read-only is not replaced
  // behind their back either: in place, opening it for writing is refused
  // as any write to it is.
  if (lock.links == 1 && lock.owner_can_be_given && lock.rename_allowed && lock.writable) {
    Replaced replaced = replace_known_hosts(platform, path, lock, scanned, removed, no_backup);
    if (!replaced.in_place) {
      return std::move(replaced.outcome);
    }
  }
  return rewrite_in_place(platform, path, scanned, removed, no_backup, start);
}

}  // namespace khprune
