#include "known_hosts/save/rewrite_in_place.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <iterator>

#include "fake_platform.h"
#include "save_fixture.h"

namespace khprune {
namespace {

TEST_F(InPlaceFixture, LocksHoldsSignalsOpensBacksUpThenWritesAndFlushes) {
  EXPECT_TRUE(save(false).ok());
  EXPECT_EQ(file(), "b k\n");
  EXPECT_EQ(fake.files[backup_path()], "a k\nb k\n");
  const std::vector<std::string> expected = {"lock",
                                             "hold",
                                             "open (held)",
                                             "copy (held)",
                                             "write 0+4 (held)",
                                             "truncate 4 (held)",
                                             "flush (held)",
                                             "release",
                                             "unlock"};
  EXPECT_EQ(fake.events, expected);
}

TEST_F(InPlaceFixture, AFailedBackupLeavesTheFileUntouched) {
  fake.fail_copy = IoError{28, ErrorKind::storage_full, "No space left on device"};
  const auto error = save(false);
  ASSERT_FALSE(error.ok());
  EXPECT_EQ(error.error().kind, ErrorKind::storage_full);
  EXPECT_EQ(std::count_if(fake.events.begin(), fake.events.end(),
                          [](const std::string& e) { return e.starts_with("write"); }),
            0);
  EXPECT_EQ(file(), "a k\nb k\n");
}

// A read-only file, say: the run fails before a backup is made, so failed
// tries leave no .old, .old1, ... behind.
TEST_F(InPlaceFixture, AFileThatCannotBeOpenedForWritingLeavesNoBackup) {
  fake.fail_open = IoError{13, ErrorKind::permission_denied, "Permission denied"};
  const auto error = save(false);
  ASSERT_FALSE(error.ok());
  EXPECT_EQ(error.error().kind, ErrorKind::permission_denied);
  EXPECT_EQ(error.error().follow_up, "");
  EXPECT_EQ(fake.out, "");
  EXPECT_TRUE(fake.copies.empty());
  EXPECT_EQ(fake.files.count(backup_path()), 0u);
  EXPECT_EQ(file(), "a k\nb k\n");
}

TEST_F(InPlaceFixture, RefusesWhenTheFileChangedBetweenTheLockAndTheWrite) {
  const struct {
    const char* what;
    std::function<void()> meanwhile;  // while the backup is made
    std::string left;                 // in the locked file
  } cases[] = {
      // A program that takes no lock appends.
      {"an append", [&] { fake.files[native(path)] += "c k\n"; }, "a k\nb k\nc k\n"},
      // Another file is renamed over the path: the locked one, which is no
      // longer known_hosts, is not rewritten.
      {"a rename over it", [&] { fake.renamed_over = true; }, "a k\nb k\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    reset();
    load("a k\nb k\n");
    fake.before_rewrite_open = c.meanwhile;
    const auto error = save(false);
    ASSERT_FALSE(error.ok());
    EXPECT_TRUE(error.error().is_changed_since_read());
    EXPECT_EQ(file(), c.left);
    EXPECT_EQ(std::count_if(fake.events.begin(), fake.events.end(),
                            [](const std::string& e) { return e.starts_with("write"); }),
              0);
    // Nothing changed, so the backup made meanwhile is taken back unnamed.
    EXPECT_EQ(fake.files.count(backup_path()), 0u);
    EXPECT_EQ(fake.out, "");
  }
}

// The restore repeats the step that failed: where that fails again, the
// file may be damaged, and the run says so.
TEST_F(InPlaceFixture, AFailedStepPutsTheOldBytesBackOrSaysItCouldNot) {
  const IoError io{5, ErrorKind::uncategorized, "Input/output error"};
  const struct {
    const char* what;
    std::function<void(FakePlatform&)> fault;
    bool restore_fails;
  } cases[] = {
      {"the write", [&](FakePlatform& f) { f.fail_write = io; }, false},
      {"the write, part-way",
       [&](FakePlatform& f) {
         f.fail_write = io;
         f.partial_bytes = 2;
       },
       false},
      {"the truncate", [&](FakePlatform& f) { f.fail_truncate = io; }, false},
      {"the flush", [&](FakePlatform& f) { f.fail_file_flush = io; }, false},
      {"the truncate, and the restore's", [&](FakePlatform& f) { f.fail_truncate = io; }, true},
      {"the flush, and the restore's", [&](FakePlatform& f) { f.fail_file_flush = io; }, true},
      {"the first write, and the restore's", [&](FakePlatform& f) { f.fail_write = io; }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    reset();
    load("a k\nb k\n");
    c.fault(fake);
    fake.fail_restore = c.restore_fails;
    const auto error = save(true);
    ASSERT_FALSE(error.ok());
    EXPECT_EQ(error.error().code, 5);
    if (c.restore_fails) {
      // Word of damage exactly when the file is no longer the old one.
      EXPECT_EQ(error.error().follow_up.empty(), file() == "a k\nb k\n") << file();
      continue;
    }
    EXPECT_EQ(error.error().follow_up, "");
    EXPECT_EQ(file(), "a k\nb k\n");
    EXPECT_EQ(fake.events.back(), "unlock");
  }
}

// A backup that cannot be opened as the restore's source stops the run
// before the first write, and is taken back: the next backup is not .old1.
TEST_F(InPlaceFixture, ABackupThatCannotBeReadBackIsTakenBack) {
  load("a k\nb k\n");
  fake.unopenable.insert(backup_path());
  const auto error = save(false);
  ASSERT_FALSE(error.ok());
  EXPECT_EQ(error.error().kind, ErrorKind::permission_denied);
  EXPECT_EQ(file(), "a k\nb k\n");
  EXPECT_EQ(fake.files.count(backup_path()), 0u);
  EXPECT_EQ(std::count(fake.events.begin(), fake.events.end(), "remove (held)"), 1);
  EXPECT_EQ(fake.out, "");
}

// The restore reads the backup this run made: nobody else's lock is
// waited for on it, even while another program holds readers out.
TEST_F(InPlaceFixture, TheRestoreWaitsForNoLockOnItsOwnBackup) {
  load("a k\nb k\n");
  fake.fail_write = IoError{5, ErrorKind::uncategorized, "Input/output error"};
  fake.reading_held_by_another = FakePlatform::LockHolder::never;
  const auto error = save(false);
  ASSERT_FALSE(error.ok());
  EXPECT_EQ(error.error().code, 5);
  EXPECT_EQ(file(), "a k\nb k\n");
  EXPECT_EQ(fake.clock, std::chrono::milliseconds(0));
  EXPECT_EQ(fake.err, "");
}

// Another run's scan that holds the file (its own lock, on Windows) is
// waited for as every lock is: told after a second, the rewrite done once
// it lets go, given up at the bound with the file as it was.
TEST_F(InPlaceFixture, AScanOfAnotherRunIsWaitedForWithWordAndABound) {
  using Holder = FakePlatform::LockHolder;
  for (const Holder holder : {Holder::lets_go, Holder::never}) {
    SCOPED_TRACE(holder == Holder::lets_go ? "lets go" : "never lets go");
    reset();
    load("a k\nb k\n");
    fake.rewriting_held_by_another = holder;
    const auto saved = save(true);
    EXPECT_EQ(
        fake.err,
        native(path) + " is locked by another program; waiting for it (at most 30 seconds).\n");
    // On the fake's clock: seen within 50 ms of the letting go at 1.5 s, or
    // given up at 30 s.
    const std::chrono::milliseconds ended =
        holder == Holder::lets_go ? std::chrono::milliseconds(1500) : std::chrono::seconds(30);
    EXPECT_GE(fake.clock, ended);
    EXPECT_LE(fake.clock, ended + std::chrono::milliseconds(50));
    if (holder == Holder::lets_go) {
      EXPECT_TRUE(saved.ok());
      EXPECT_EQ(file(), "b k\n");
    } else {
      ASSERT_FALSE(saved.ok());
      EXPECT_TRUE(saved.error().is_lock_not_had_in_time() ||
                  saved.error().kind == ErrorKind::timed_out)
          << describe(saved.error());
      EXPECT_NE(describe(saved.error()).find("stayed locked by another program"), std::string::npos)
          << describe(saved.error());
      EXPECT_EQ(file(), "a k\nb k\n");
      EXPECT_EQ(std::count(fake.events.begin(), fake.events.end(), "write 0+4 (held)"), 0);
    }
  }
}

// The restore when the change starts past the first byte: the old bytes
// are read from the backup (which starts at the file's start) or from the
// copy of the changing part (which starts at the change), each at its own
// offsets, so the file is the old one exactly, not shifted.
TEST_F(InPlaceFixture, ARestoreOfALaterLinePutsBackTheOldBytesExactly) {
  const IoError io{5, ErrorKind::uncategorized, "Input/output error"};
  const std::string old = "alpha k\nb k\nbeta k\n";
  const struct {
    const char* what;
    std::function<void(FakePlatform&)> fault;
  } faults[] = {
      {"the write", [&](FakePlatform& f) { f.fail_write = io; }},
      {"the write, part-way",
       [&](FakePlatform& f) {
         f.fail_write = io;
         f.partial_bytes = 3;
       }},
      {"the truncate", [&](FakePlatform& f) { f.fail_truncate = io; }},
      {"the flush", [&](FakePlatform& f) { f.fail_file_flush = io; }},
  };
  for (const bool no_backup : {false, true}) {
    for (const auto& c : faults) {
      SCOPED_TRACE(std::string(c.what) + (no_backup ? ", no backup" : ", with a backup"));
      reset();
      old_text = old;
      fake.files[native(path)] = old;
      scanned = scan_known_hosts(p, fake.console(), path, {"b"}).value();
      ASSERT_EQ(scanned.matches.size(), 1u);
      ASSERT_EQ(scanned.matches[0].offset, 8u);
      c.fault(fake);
      const auto error = save(no_backup);
      ASSERT_FALSE(error.ok());
      EXPECT_EQ(error.error().code, 5);
      EXPECT_EQ(error.error().follow_up, "");
      EXPECT_EQ(file(), old);
    }
  }
}

TEST_F(InPlaceFixture, ARestoreAfterAWriteThatStoppedPartWayRewritesOnlyWhatItReached) {
  // A size limit stops the write at byte 2: the bytes past it never changed,
  // and writing them again would only meet the limit again.
  fake.fail_write = IoError{27, ErrorKind::file_too_large, "File too large"};
  fake.partial_bytes = 2;
  ASSERT_FALSE(save(true).ok());
  EXPECT_EQ(file(), "a k\nb k\n");
  const std::vector<std::string> writes = {"write 0+4 (held)", "write 0+2 (held)"};
  std::vector<std::string> seen;
  std::copy_if(fake.events.begin(), fake.events.end(), std::back_inserter(seen),
               [](const std::string& e) { return e.starts_with("write"); });
  EXPECT_EQ(seen, writes);
}

TEST_F(InPlaceFixture, AFailureInALaterWriteIsRestoredToo) {
  // Reads of 1,000 bytes make many blocks, so several write calls; the
  // second one fails.
  fake.read_limit = 1000;
  std::string text = "a k\n";
  for (int i = 0; i < 1500; ++i) {
    text += "host" + std::to_string(i) + " k \n";
  }
  load(text);
  fake.fail_write = IoError{28, ErrorKind::storage_full, "No space left on device"};
  fake.fail_write_call = 2;
  fake.partial_bytes = 100;
  ASSERT_FALSE(save(true).ok());
  EXPECT_EQ(file(), text);
}

TEST_F(InPlaceFixture, AFailedRestoreSaysTheFileMayBeDamagedAndNamesTheBackup) {
  const struct {
    bool no_backup;
    std::string follow_up;
  } cases[] = {
      {false, "known_hosts may be damaged: its old content could not be put back. The backup is " +
                  under_home(".ssh/known_hosts.old") + "\n"},
      {true,
       "known_hosts may be damaged: its old content could not be put back, and no backup "
       "was made.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.no_backup);
    reset();
    load("a k\nb k\n");
    fake.fail_write = IoError{5, ErrorKind::uncategorized, "Input/output error"};
    fake.partial_bytes = 3;
    fake.fail_restore = true;
    const auto error = save(c.no_backup);
    ASSERT_FALSE(error.ok());
    EXPECT_EQ(error.error().code, 5);
    EXPECT_EQ(error.error().follow_up, c.follow_up);
  }
}

TEST_F(InPlaceFixture, ARestoreThatFailsAfterAFailedTruncateIsReported) {
  // The cut fails, and so does the write that would undo it.
  fake.fail_truncate = IoError{5, ErrorKind::uncategorized, "Input/output error"};
  fake.fail_write = IoError{5, ErrorKind::uncategorized, "Input/output error"};
  fake.fail_write_call = 2;  // the restore's write
  const auto error = save(true);
  ASSERT_FALSE(error.ok());
  EXPECT_NE(error.error().follow_up, "");
}

TEST_F(InPlaceFixture, WithoutABackupTheOldBytesComeFromACopyAndAFailedCopyChangesNothing) {
  fake.fail_scratch_write = IoError{28, ErrorKind::storage_full, "No space left on device"};
  const auto error = save(true);
  ASSERT_FALSE(error.ok());
  EXPECT_EQ(error.error().kind, ErrorKind::storage_full);
  EXPECT_EQ(file(), "a k\nb k\n");
  // Tried beside the file and in the temporary folder; the file itself untouched.
  EXPECT_EQ(fake.scratch_folders.size(), 2u);
  EXPECT_EQ(std::count_if(fake.events.begin(), fake.events.end(),
                          [](const std::string& e) { return e.starts_with("write"); }),
            0);
}

TEST_F(InPlaceFixture, WithoutABackupTheCopyGoesBesideTheFileElseToTheTemporaryFolder) {
  const std::string ssh = native(path.parent_path());
  const struct {
    bool ssh_writable;
    std::vector<std::string> folders;
  } cases[] = {{true, {ssh}}, {false, {"/tmp"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ssh_writable);
    load("a k\nb k\n");
    fake.scratch_folders.clear();
    fake.unwritable_folders.clear();
    if (!c.ssh_writable) {
      fake.unwritable_folders.insert(ssh);
    }
    ASSERT_TRUE(save(true).ok());
    EXPECT_EQ(fake.scratch_folders, c.folders);
    EXPECT_EQ(file(), "b k\n");
  }
}

TEST_F(InPlaceFixture, WithABackupTheOldBytesComeFromTheBackup) {
  fake.fail_write = IoError{5, ErrorKind::uncategorized, "Input/output error"};
  fake.partial_bytes = 2;
  ASSERT_FALSE(save(false).ok());
  EXPECT_EQ(file(), "a k\nb k\n");
  EXPECT_EQ(std::count_if(fake.events.begin(), fake.events.end(),
                          [](const std::string& e) { return e.starts_with("scratch"); }),
            0);
}

TEST_F(InPlaceFixture, ARestoreIsReadBackAndCompared) {
  // A disk that accepts the restore but keeps other bytes.
  fake.fail_write = IoError{5, ErrorKind::uncategorized, "Input/output error"};
  fake.partial_bytes = 3;
  fake.lying_restore = true;
  const auto error = save(true);
  ASSERT_FALSE(error.ok());
  EXPECT_NE(error.error().follow_up, "");
}

}  // namespace
}  // namespace khprune
