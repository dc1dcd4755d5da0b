#include "known_hosts/lock_facts.h"

#include <gtest/gtest.h>

#include <optional>
#include <variant>

namespace khprune {
namespace {

const FileStamp k_scanned{1, 2, 30, 400, 500};

// A lock whose handle and path say what the case gives.
FileLock lock_saying(std::optional<PathNames> named, std::optional<FileStamp> stamp) {
  FileLock lock;
  lock.path_names = [named] { return named; };
  lock.stamp = [stamp] { return stamp; };
  return lock;
}

// The three answers, and what the save makes of each: only the locked file
// under the scan's stamp is still the file scanned; a new link's change
// time may differ where that is asked.
TEST(LockedFileNow, NamesItsThreeCasesAndOnlyTheSameFileIsAsScanned) {
  FileStamp relinked = k_scanned;
  relinked.changed = 501;
  FileStamp appended = k_scanned;
  appended.size = 31;
  const struct {
    const char* what;
    std::optional<PathNames> named;
    std::optional<FileStamp> stamp;
    std::size_t answer;  // index in LockedFileNow
    bool as_scanned;
    bool but_change_time;
  } cases[] = {
      {"the locked file, as scanned", PathNames::locked_file, k_scanned, 0, true, true},
      {"the locked file, linked since", PathNames::locked_file, relinked, 0, false, true},
      {"the locked file, appended to", PathNames::locked_file, appended, 0, false, false},
      // Another program renamed its own file over the path: its stamp is
      // the locked file's, but the path names another.
      {"another file at the path", PathNames::another_or_none, k_scanned, 1, false, false},
      {"no file at the path", PathNames::another_or_none, std::nullopt, 1, false, false},
      {"the path, the system cannot say", std::nullopt, k_scanned, 2, false, false},
      {"the handle, the system cannot say", PathNames::locked_file, std::nullopt, 2, false, false},
  };
  ScannedFile scanned;
  scanned.stamp = k_scanned;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const FileLock lock = lock_saying(c.named, c.stamp);
    const LockedFileNow now = locked_file_now(lock);
    EXPECT_EQ(now.index(), c.answer);
    if (const SameFile* same = std::get_if<SameFile>(&now)) {
      EXPECT_EQ(same->stamp, *c.stamp);
    }
    EXPECT_EQ(still_as_scanned(lock, scanned), c.as_scanned);
    EXPECT_EQ(still_as_scanned(lock, scanned, ChangeTime::may_differ), c.but_change_time);
  }
  // A scan without a stamp is never matched.
  EXPECT_FALSE(still_as_scanned(lock_saying(PathNames::locked_file, k_scanned), ScannedFile{}));
}

}  // namespace
}  // namespace khprune
