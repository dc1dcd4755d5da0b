#include "known_hosts/save/replace_whole.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <functional>
#include <iterator>

#include "fake_platform.h"
#include "known_hosts/save/block_output.h"
#include "save_fixture.h"

namespace khprune {
namespace {

TEST_F(ReplaceFixture, WritesANewFileLinksTheBackupThenRenames) {
  load("x k\na k\nb k\n");
  EXPECT_TRUE(save(false).ok());
  EXPECT_EQ(file(), "x k\nb k\n");
  EXPECT_EQ(fake.files[backup_path()], "x k\na k\nb k\n");
  EXPECT_EQ(fake.out, "Backup created at: " + backup_path() + "\n");
  const std::vector<std::string> expected = {
      "lock",          "hold",        "new (held)",    "write new 0+8 (held)",
      "finish (held)", "link (held)", "commit (held)", "release",
      "unlock"};
  EXPECT_EQ(fake.events, expected);
  EXPECT_TRUE(fake.copies.empty());
  EXPECT_TRUE(fake.writes.empty());  // never opened for writing
}

// A file of many blocks: up to the block that holds the first removed line
// the new file is the old one at the same offsets, copied whole; from there
// on every write starts at a block's start and takes whole blocks, but for
// the last. The lines to trim, past the removed ones, are written so too.
TEST_F(ReplaceFixture, TheNewFileIsWrittenInWholeAlignedBlocks) {
  std::string text;
  std::string expected;
  for (int i = 0; i < 60000; ++i) {
    std::string line = (i % 7000 == 6500 ? "a" : "host-" + std::to_string(i)) + " k\n";
    if (i == 50000) {
      line = "host-trimmed k \n";  // the first line to trim
    }
    text += line;
    if (line[0] != 'a') {
      expected += i == 50000 ? "host-trimmed k\n" : line;
    }
  }
  load(text);
  ASSERT_EQ(scanned.matches.size(), 8u);
  fake.read_limit = 10000;  // reads of any length
  ASSERT_TRUE(save(true).ok());
  EXPECT_EQ(file(), expected);
  const std::uint64_t first = scanned.matches.front().offset;
  const std::uint64_t same = first / k_output_block * k_output_block;
  ASSERT_GT(same, 0u);
  std::vector<std::pair<std::uint64_t, std::uint64_t>> writes;
  for (const std::string& event : fake.events) {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    if (std::sscanf(event.c_str(), "write new %" SCNu64 "+%" SCNu64, &offset, &length) == 2) {
      writes.emplace_back(offset, length);
    } else if (event.starts_with("copy ")) {
      EXPECT_EQ(event, "copy 0+" + std::to_string(same) + " to 0 (held)");
    }
  }
  ASSERT_GT(writes.size(), 2u);
  EXPECT_EQ(writes.front().first, same);
  for (std::size_t i = 0; i < writes.size(); ++i) {
    EXPECT_EQ(writes[i].first % k_output_block, 0u) << i;
    if (i + 1 < writes.size()) {
      EXPECT_EQ(writes[i].second % k_output_block, 0u) << i;
      EXPECT_EQ(writes[i].first + writes[i].second, writes[i + 1].first) << i;
    }
  }
  EXPECT_EQ(writes.back().first + writes.back().second, expected.size());
}

// A new file that fails for a reason that may pass is no reason to take the
// in-place path, which a crash can leave half-done: the run ends untouched.
TEST_F(ReplaceFixture, AFailureToStartTheNewFileForAnotherReasonChangesNothing) {
  const IoError failures[] = {{5, ErrorKind::uncategorized, "Input/output error"},
                              {12, ErrorKind::out_of_memory, "Cannot allocate memory"},
                              {24, ErrorKind::uncategorized, "Too many open files"}};
  for (const IoError& failure : failures) {
    SCOPED_TRACE(failure.message);
    reset();
    load("a k\nb k\n");
    fake.fail_new_file = failure;
    const auto error = save(false);
    ASSERT_FALSE(error.ok());
    EXPECT_EQ(describe(error.error()), describe(failure));
    EXPECT_EQ(file(), "a k\nb k\n");
    EXPECT_FALSE(fake.files.contains(backup_path()));
    EXPECT_TRUE(fake.writes.empty());
    EXPECT_EQ(fake.out, "");
  }
}

// A step that fails because another program changed the file meanwhile
// (truncated it while the new file was copied, say) is reported as that
// change, not as the step's own error.
TEST_F(ReplaceFixture, AStepThatFailsOnAFileChangedMeanwhileSaysItChanged) {
  for (const bool no_backup : {false, true}) {
    SCOPED_TRACE(no_backup);
    reset();
    load("a k\nb k\nc k\n");
    fake.before_copy = [&] { fake.files[native(path)] = "a"; };
    const auto error = save(no_backup);
    ASSERT_FALSE(error.ok());
    EXPECT_TRUE(error.error().is_changed_since_read()) << describe(error.error());
    EXPECT_EQ(file(), "a");
    EXPECT_EQ(std::count(fake.events.begin(), fake.events.end(), "commit (held)"), 0);
  }
}

// Another program that renames its own file over known_hosts while the
// new file is made leaves the locked file as it was: only the path says so.
// A step that then fails (the flush, with a disk error) is reported as that
// change, and what the other program put there is never replaced.
TEST_F(ReplaceFixture, AStepThatFailsOnAPathAnotherProgramTookSaysItChanged) {
  const IoError io{5, ErrorKind::uncategorized, "Input/output error"};
  for (const bool no_backup : {false, true}) {
    SCOPED_TRACE(no_backup);
    reset();
    load("a k\nb k\n");
    fake.during_rewrite = [&] { fake.renamed_over = true; };
    fake.before_copy = [&] { fake.renamed_over = true; };
    fake.fail_finish = io;
    const auto error = save(no_backup);
    ASSERT_FALSE(error.ok());
    EXPECT_TRUE(error.error().is_changed_since_read()) << describe(error.error());
    EXPECT_EQ(std::count(fake.events.begin(), fake.events.end(), "commit (held)"), 0);
  }
}

// A system that cannot say from the commit on what the path names (as
// Windows, whose commit closes the lock's handle): a refused rename is
// reported with its own error, not as a change.
TEST_F(ReplaceFixture, ARefusedRenameIsReportedAsItselfWhenNoStampCanBeTaken) {
  for (const bool no_backup : {false, true}) {
    SCOPED_TRACE(no_backup);
    reset();
    load("a k\nb k\n");
    fake.before_commit = [&] { fake.stamp_unknown = true; };
    fake.fail_commit = IoError{5, ErrorKind::permission_denied, "Access is denied."};
    const auto error = save(no_backup);
    ASSERT_FALSE(error.ok());
    EXPECT_EQ(describe(error.error()), describe(*fake.fail_commit));
    EXPECT_EQ(file(), "a k\nb k\n");
  }
}

// The link is made after the last check before it: a key that ssh appends
// while it is made is seen by the check after it, and kept.
TEST_F(ReplaceFixture, AKeyAppendedWhileTheBackupLinkIsMadeIsKept) {
  load("a k\nb k\n");
  fake.during_link = [&] { fake.files[native(path)] += "c k\n"; };
  const auto error = save(false);
  ASSERT_FALSE(error.ok());
  EXPECT_TRUE(error.error().is_changed_since_read()) << describe(error.error());
  EXPECT_EQ(file(), "a k\nb k\nc k\n");
  EXPECT_EQ(std::count(fake.events.begin(), fake.events.end(), "commit (held)"), 0);
}

TEST_F(ReplaceFixture, AFailureBeforeTheRenameLeavesTheFileAsItWas) {
  const IoError io{5, ErrorKind::uncategorized, "Input/output error"};
  const IoError busy{13, ErrorKind::permission_denied, "Permission denied"};
  // A backup made before the step that failed is taken back; only one that
  // cannot be removed stays, and is announced.
  const struct {
    const char* what;
    std::function<void(FakePlatform&)> fault;
    bool backup_made;
    bool backup_kept;
  } cases[] = {
      {"a write", [&](FakePlatform& f) { f.fail_write = io; }, false, false},
      {"the flush", [&](FakePlatform& f) { f.fail_finish = io; }, false, false},
      {"the rename", [&](FakePlatform& f) { f.fail_commit = io; }, true, false},
      {"the rename, and the backup cannot be removed",
       [&](FakePlatform& f) {
         f.fail_commit = io;
         f.fail_remove = busy;
       },
       true, true},
  };
  for (const bool no_backup : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (no_backup ? ", no backup" : ""));
      reset();
      load("a k\nb k\n");
      c.fault(fake);
      const auto error = save(no_backup);
      ASSERT_FALSE(error.ok());
      EXPECT_EQ(error.error().code, 5);
      EXPECT_EQ(error.error().follow_up, "");
      EXPECT_EQ(file(), "a k\nb k\n");
      const bool kept = c.backup_kept && !no_backup;
      EXPECT_EQ(fake.files.count(backup_path()), kept ? 1u : 0u);
      if (kept) {
        EXPECT_EQ(fake.files[backup_path()], "a k\nb k\n");
      }
      EXPECT_EQ(fake.out, kept ? "Backup created at: " + backup_path() + "\n" : "");
      EXPECT_EQ(std::count(fake.events.begin(), fake.events.end(), "remove (held)"),
                c.backup_made && !no_backup ? 1 : 0);
      EXPECT_EQ(fake.events.back(), "unlock");
    }
  }
}

TEST_F(ReplaceFixture, AKeyAppendedDuringTheRewriteIsKept) {
  // ssh takes no lock: its append is seen right before the rename.
  for (const bool no_backup : {false, true}) {
    SCOPED_TRACE(no_backup);
    reset();
    load("a k\nb k\n");
    fake.during_rewrite = [&] { fake.files[native(path)] += "c k\n"; };
    const auto error = save(no_backup);
    ASSERT_FALSE(error.ok());
    EXPECT_TRUE(error.error().is_changed_since_read());
    EXPECT_EQ(file(), "a k\nb k\nc k\n");
    EXPECT_EQ(std::count(fake.events.begin(), fake.events.end(), "commit (held)"), 0);
  }
}

TEST_F(ReplaceFixture, ABackupIsACopyWhereTheFileSystemTakesNoLinks) {
  const struct {
    const char* what;
    IoError link_error;
    bool copied;
  } cases[] = {
      {"no links on this file system",
       IoError{1, ErrorKind::permission_denied, "Operation not permitted"}, true},
      {"another mount", IoError{18, ErrorKind::crosses_devices, "Invalid cross-device link"}, true},
      // A name taken since the search is never overwritten, by a copy either.
      {"the name taken meanwhile", IoError{17, ErrorKind::already_exists, "File exists"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    reset();
    load("a k\nb k\n");
    fake.fail_link = c.link_error;
    const auto error = save(false);
    EXPECT_EQ(fake.copies.size(), c.copied ? 1u : 0u);
    if (c.copied) {
      ASSERT_TRUE(error.ok());
      EXPECT_EQ(fake.files[backup_path()], "a k\nb k\n");
      EXPECT_EQ(file(), "b k\n");
    } else {
      ASSERT_FALSE(error.ok());
      EXPECT_EQ(error.error().kind, ErrorKind::already_exists);
      EXPECT_EQ(file(), "a k\nb k\n");
      EXPECT_EQ(fake.out, "");
    }
  }
}

}  // namespace
}  // namespace khprune
