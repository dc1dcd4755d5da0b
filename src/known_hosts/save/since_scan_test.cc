#include "known_hosts/save/since_scan.h"

#include <gtest/gtest.h>

#include <optional>

namespace khprune {
namespace {

const FileStamp k_scanned{1, 2, 30, 400, 500};

ScannedFile scanned_with(std::optional<FileStamp> stamp) {
  ScannedFile scanned;
  scanned.stamp = stamp;
  return scanned;
}

// A lock whose handle and path say what the case gives.
FileLock lock_saying(std::optional<PathNames> named, std::optional<FileStamp> stamp) {
  FileLock lock;
  lock.path_names = [named] { return named; };
  lock.stamp = [stamp] { return stamp; };
  return lock;
}

FileStamp with(FileStamp stamp, std::uint64_t FileStamp::*field, std::uint64_t value) {
  stamp.*field = value;
  return stamp;
}

FileStamp with_time(FileStamp stamp, std::int64_t FileStamp::*field, std::int64_t value) {
  stamp.*field = value;
  return stamp;
}

using enum SinceScan;

// Every field of the stamp counts, and what the system cannot say is never
// "unchanged"; only the change time may differ after a link.
TEST(SinceScan, EveryFieldOfTheStampCountsAndNothingUnknownIsTrusted) {
  const struct {
    const char* what;
    std::optional<FileStamp> now;
    std::optional<FileStamp> then;
    SinceScan counted;
    SinceScan but_change_time;
  } cases[] = {
      {"the same", k_scanned, k_scanned, unchanged, unchanged},
      {"another volume", with(k_scanned, &FileStamp::volume, 9), k_scanned, changed, changed},
      {"another file", with(k_scanned, &FileStamp::index, 9), k_scanned, changed, changed},
      {"another size", with(k_scanned, &FileStamp::size, 9), k_scanned, changed, changed},
      {"another modification time", with_time(k_scanned, &FileStamp::modified, 9), k_scanned,
       changed, changed},
      {"another change time (a link)", with_time(k_scanned, &FileStamp::changed, 9), k_scanned,
       changed, unchanged},
      {"no stamp now", std::nullopt, k_scanned, cannot_say, cannot_say},
      {"no stamp at the scan", k_scanned, std::nullopt, cannot_say, cannot_say},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(since_scan(c.now, scanned_with(c.then)), c.counted);
    EXPECT_EQ(since_scan(c.now, scanned_with(c.then), ChangeTime::may_differ), c.but_change_time);
  }
}

// The lock's path comes first: another file at the path (another program
// renamed its own over it, with the locked file's stamp still on the
// handle) is a change, whatever the stamp says.
TEST(SinceScan, ThePathNamingAnotherFileIsAChangeWhateverTheStamp) {
  const struct {
    const char* what;
    std::optional<PathNames> named;
    std::optional<FileStamp> stamp;
    SinceScan answer;
  } cases[] = {
      {"the locked file, as scanned", PathNames::locked_file, k_scanned, unchanged},
      {"the locked file, appended to", PathNames::locked_file,
       with(k_scanned, &FileStamp::size, 31), changed},
      {"another file at the path", PathNames::another_or_none, k_scanned, changed},
      {"no file at the path", PathNames::another_or_none, std::nullopt, changed},
      {"the path, the system cannot say", std::nullopt, k_scanned, cannot_say},
      {"the handle, the system cannot say", PathNames::locked_file, std::nullopt, cannot_say},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(since_scan(lock_saying(c.named, c.stamp), scanned_with(k_scanned)), c.answer);
  }
}

}  // namespace
}  // namespace khprune
