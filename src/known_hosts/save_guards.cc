/*
 * Compares two optional file stamps; a missing one on either side makes the answer false, even
 * when both are missing.
 */
#include "known_hosts/save_guards.h"

namespace khprune {

bool is_unchanged(const std::optional<FileStamp>& now, const std::optional<FileStamp>& loaded) {
  return now && loaded && *now == *loaded;
}

bool same_but_change_time(const std::optional<FileStamp>& now,
                          const std::optional<FileStamp>& before) {
  if (!now || !before) {
    return false;
  }
  FileStamp ignoring = *now;
  ignoring.changed = before->changed;
  return ignoring == *before;
}

}  // namespace khprune
