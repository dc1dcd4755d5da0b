#include "known_hosts/save/replace_whole.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>

#include "known_hosts/save/backup.h"
#include "known_hosts/save/block_output.h"
#include "known_hosts/save/new_content.h"
#include "known_hosts/save/since_scan.h"

namespace khprune {

namespace {

// The new content into the new file. Up to the first line that goes or
// changes, it is the old file byte for byte at the same offsets: copied
// inside the kernel (a file system may share the blocks), in whole blocks.
// From there on every offset is shifted, so the bytes are gathered and
// written in whole, aligned blocks: the kept lines read straight into
// them, around each removed line, and from the first line to trim on the
// lines rewritten as in place.
Result<> write_replacement(const FileLock& lock, const Replacement& next,
                           const ScannedFile& scanned, std::span<const HostMatch> removed) {
  const std::uint64_t first_change = removed.empty()
                                         ? scanned.first_change
                                         : std::min(scanned.first_change, removed.front().offset);
  const std::uint64_t same = first_change / k_output_block * k_output_block;
  if (same > 0) {
    if (Result<> copied = next.copy_range(0, same, 0); !copied.ok()) {
      return copied;
    }
  }
  BlockOutput out(next.write_at, same);
  std::uint64_t from = same;
  std::size_t k = 0;
  for (; k < removed.size() && removed[k].offset < scanned.first_change; ++k) {
    if (removed[k].offset < from) {
      return changed_since_read();
    }
    if (Result<> copied = out.copy(lock.read_at, from, removed[k].offset - from); !copied.ok()) {
      return copied;
    }
    Result<std::uint64_t> length = listed_line_length(lock.read_at, removed[k]);
    if (!length.ok()) {
      return std::move(length).error();
    }
    from = removed[k].offset + length.value();
  }
  if (from < scanned.first_change) {
    if (Result<> copied = out.copy(lock.read_at, from, scanned.first_change - from); !copied.ok()) {
      return copied;
    }
    from = scanned.first_change;
  }
  Progress progress{out.end(), false};
  const WriteAt gathered = [&out](std::uint64_t, std::string_view bytes) {
    WriteResult taken;
    taken.status = out.append(bytes);
    taken.written = taken.status.ok() ? bytes.size() : 0;
    return taken;
  };
  if (Result<> written =
          write_new_content(lock.read_at, gathered, scanned, removed.subspan(k), from, progress);
      !written.ok()) {
    return written;
  }
  return out.finish();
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
