/*
 * Boils down what the lock says of its path and its stamp to one of three answers, and from that
 * decides whether the file is still the one scanned.
 */
#include "known_hosts/lock_facts.h"

#include "known_hosts/save_guards.h"

namespace khprune {

LockedFileNow locked_file_now(const FileLock& lock) {
  const std::optional<PathNames> named = lock.path_names();
  if (!named) {
    return CannotSay{};
  }
  // Settled before the stamp is asked for, since the locked file may keep the scan's stamp after
  // its path has come to name another.
  if (*named == PathNames::another_or_none) {
    return AnotherOrNone{};
  }
  const std::optional<FileStamp> stamp = lock.stamp();
  if (!stamp) {
    return CannotSay{};
  }
  return SameFile{*stamp};
}

bool still_as_scanned(const FileLock& lock, const ScannedFile& scanned, ChangeTime change_time) {
  const LockedFileNow now = locked_file_now(lock);
  const SameFile* same = std::get_if<SameFile>(&now);
  if (same == nullptr) {
    return false;
  }
  return change_time == ChangeTime::counts ? is_unchanged(same->stamp, scanned.stamp)
                                           : same_but_change_time(same->stamp, scanned.stamp);
}

}  // namespace khprune
