#include "known_hosts/save/save.h"

#include <algorithm>
#include <cstdint>
#include <memory>

#include "known_hosts/lock_patience.h"
#include "known_hosts/save/replace_whole.h"
#include "known_hosts/save/rewrite_in_place.h"
#include "known_hosts/save/save_inputs.h"
#include "known_hosts/save/since_scan.h"

namespace khprune {

namespace {

// The failures to start a new file beside known_hosts after which it is
// rewritten in place: the folder takes no new file (no write access to it,
// though the file itself may be written; the folder is gone), or there is
// no room for one (a full disk or quota), where removing lines needs no
// room at all in place. Any other failure (an I/O error, no memory, too
// many open files) ends the run with known_hosts untouched: in place is
// not crash-proof, so it is no cure for a failure that may pass.
bool no_new_file_can_be_made(const IoError& error) {
  switch (error.kind) {
    case ErrorKind::permission_denied:
    case ErrorKind::not_found:
    case ErrorKind::storage_full:
    case ErrorKind::quota_exceeded: return true;
    default: return false;
  }
}

// A rename would split a file's hard links, or give it another owner; and
// on Windows another program's handle can refuse it. Then the file is
// rewritten in place. A file the user made read-only is not replaced
// behind their back either: in place, opening it for writing is refused
// as any write to it is. Nor is one whose real place (links resolved) the
// system could not say: the new file would have no folder to go to. (The
// file itself, not a link to it, is what must be writable.)
bool may_replace(const Platform& platform, const FileLock& lock) {
  return lock.links == std::uint64_t{1} && lock.owner_can_be_given && lock.rename_allowed &&
         lock.real_path && platform.may_write(*lock.real_path);
}

}  // namespace

Result<> save_known_hosts(const Platform& platform, const Console& console,
                          const std::filesystem::path& path, const ScannedFile& scanned,
                          std::span<const HostMatch> removed, bool no_backup) {
  // Another run waits here until this one is done, and then sees the change.
  // The lock is taken only now, after the answer: never while a question waits.
  const Result<std::optional<FileLock>> locked =
      wait_for_lock_on(platform, console, path, [&] { return platform.try_lock_file(path); });
  if (!locked.ok()) {
    return locked.error();
  }
  const FileLock& lock = *locked.value();
  // Another run may have replaced the file while this one waited.
  if (since_scan(lock, scanned) != SinceScan::unchanged) {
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
  const std::uint64_t start = removed.empty()
                                  ? scanned.first_change
                                  : std::min(scanned.first_change, removed.front().offset);
  const SaveInputs save{
      platform,
      path,
      lock,
      scanned,
      removed,
      no_backup,
      [&](const std::filesystem::path& backup) {
        console.write_out("Backup created at: " + platform.display_path(backup) + "\n");
      },
      console};
  if (may_replace(platform, lock)) {
    const Result<Replacement> next = lock.start_replacement();
    if (next.ok()) {
      return replace_known_hosts(save, next.value());
    }
    if (!no_new_file_can_be_made(next.error())) {
      return next.error();
    }
  }
  return rewrite_in_place(save, start);
}

}  // namespace khprune
