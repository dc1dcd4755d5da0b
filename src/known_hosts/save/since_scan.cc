/*
 * Compares a file's stamp with the one its scan kept; the lock overload settles first whether the
 * path still names the locked file, then leaves the rest to the stamp overload.
 */
#include "known_hosts/save/since_scan.h"

namespace khprune {

SinceScan since_scan(const std::optional<FileStamp>& stamp, const ScannedFile& scanned,
                     ChangeTime change_time) {
  if (!stamp || !scanned.stamp) {
    return SinceScan::cannot_say;
  }
  FileStamp now = *stamp;
  // Copying the scan's change time into the local stamp makes that field equal, so the others
  // decide.
  if (change_time == ChangeTime::may_differ) {
    now.changed = scanned.stamp->changed;
  }
  return now == *scanned.stamp ? SinceScan::unchanged : SinceScan::changed;
}

SinceScan since_scan(const FileLock& lock, const ScannedFile& scanned, ChangeTime change_time) {
  const std::optional<PathNames> named = lock.path_names();
  if (!named) {
    return SinceScan::cannot_say;
  }
  if (*named == PathNames::another_or_none) {
    return SinceScan::changed;
  }
  return since_scan(lock.stamp(), scanned, change_time);
}

}  // namespace khprune
