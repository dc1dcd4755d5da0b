#include "known_hosts/lock_facts.h"

namespace khprune {

std::optional<StampNow> stamp_now(const FileLock& lock) {
  const std::optional<PathNames> named = lock.path_names();
  if (!named) {
    return std::nullopt;
  }
  if (*named == PathNames::another_or_none) {
    return StampNow{PathNames::another_or_none, {}};
  }
  const std::optional<FileStamp> stamp = lock.stamp();
  if (!stamp) {
    return std::nullopt;
  }
  return StampNow{PathNames::locked_file, *stamp};
}

std::optional<FileStamp> stamp_if_locked_file(const std::optional<StampNow>& now) {
  if (!now || now->path != PathNames::locked_file) {
    return std::nullopt;
  }
  return now->stamp;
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
