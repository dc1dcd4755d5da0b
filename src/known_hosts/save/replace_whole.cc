#include "known_hosts/save/replace_whole.h"

#include <cstdint>
#include <optional>
#include <utility>

#include "known_hosts/save/backup.h"
#include "known_hosts/save/new_content.h"
#include "known_hosts/save/since_scan.h"

namespace khprune {

namespace {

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
  return write_new_content(lock.read_at, next.write_at, scanned, removed.subspan(k), from,
                           progress);
}

// The steps of a replacement: write the new file, finish it, check that
// nobody changed the old one, link the backup, rename.
Result<> complete_replacement(const SaveInputs& save, const Replacement& next) {
  if (Result<> written = write_replacement(save.lock, next, save.scanned, save.removed);
      !written.ok()) {
    return written;
  }
  if (Result<> finished = next.finish(); !finished.ok()) {
    return finished;
  }
  // An ssh that appended a key meanwhile (it takes no lock) is not
  // overwritten: what is left is the moment between this check and the
  // rename. Before the commit the lock's handle is open, so a stamp that
  // cannot be said is no good sign either: the file is not replaced.
  if (since_scan(save.lock, save.scanned) != SinceScan::unchanged) {
    return changed_since_read();
  }
  // The backup only now, so that a new file that could not be written
  // leaves nothing behind; a run that then fails takes it back, as the old
  // file still stands. A link sets the file's change time and nothing
  // else, which is all that may differ after it.
  if (save.no_backup) {
    return next.commit();
  }
  Result<std::filesystem::path> made = link_backup(save.platform, save.path, save.lock);
  if (!made.ok()) {
    return std::move(made).error();
  }
  const std::filesystem::path& backup = made.value();
  Result<> committed =
      since_scan(save.lock, save.scanned, ChangeTime::may_differ) == SinceScan::unchanged
          ? next.commit()
          : Result<>(changed_since_read());
  if (committed.ok()) {
    save.announce_backup(backup);
  } else {
    take_back_backup(save.platform, save.announce_backup, backup);
  }
  return committed;
}

}  // namespace

Result<> replace_known_hosts(const SaveInputs& save, const Replacement& next) {
  Result<> outcome = complete_replacement(save, next);
  // A step that failed on a file that another program changed or replaced
  // meanwhile (truncated, say) failed because of that change. When the
  // system cannot say (after a commit on Windows), that is no sign of a
  // change: the step's own error stands.
  if (!outcome.ok() && !outcome.error().is_changed_since_read() &&
      since_scan(save.lock, save.scanned, ChangeTime::may_differ) == SinceScan::changed) {
    outcome = changed_since_read();
  }
  return outcome;
}

}  // namespace khprune
