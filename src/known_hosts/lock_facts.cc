#include "known_hosts/lock_facts.h"

#include "known_hosts/save_guards.h"

namespace khprune {

LockedFileNow locked_file_now(const FileLock& lock) {
  const std::optional<PathNames> named = lock.path_names();
  if (!named) {
    return CannotSay{};
  }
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

ReplacementFacts replacement_facts(const Platform& platform, const std::filesystem::path& path,
                                   const FileLock& lock) {
  ReplacementFacts facts;
  facts.links = lock.links;
  facts.owner_can_be_given = lock.owner_can_be_given;
  facts.rename_allowed = lock.rename_allowed;
  // The file itself, not a link to it, is what must be writable.
  facts.writable = platform.may_write(lock.real_path.value_or(path));
  facts.path_resolved = lock.real_path.has_value();
  return facts;
}

}  // namespace khprune
