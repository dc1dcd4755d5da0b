#include "known_hosts/save/save.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>

#include "fake_platform.h"
#include "known_hosts/read/lines.h"
#include "save_fixture.h"

namespace khprune {
namespace {

// The file after removing the lines with the given numbers (matches of
// their own text as target), with reads of at most `read_limit` bytes.
std::string after_removing(const std::string& text, const std::vector<std::uint64_t>& numbers,
                           std::size_t read_limit, std::uint64_t links) {
  FakePlatform fake;
  fake.read_limit = read_limit;
  fake.lock_facts.links = links;
  const Platform p = fake.platform();
  const auto path = known_hosts_path(p);
  fake.files[native(path)] = text;
  // Every line's first field is a target: the scan then lists every line
  // that has one.
  TargetList targets;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::string_view line = next_line(text, pos).text;
    targets.emplace_back(line.substr(0, line.find(' ')));
  }
  const ScannedFile scanned = scan_known_hosts(p, fake.console(), path, targets).value();
  std::vector<HostMatch> removed;
  for (const HostMatch& match : scanned.matches) {
    if (std::find(numbers.begin(), numbers.end(), match.line_number) != numbers.end()) {
      removed.push_back(match);
    }
  }
  EXPECT_TRUE(save_known_hosts(p, fake.console(), path, scanned, removed, true).ok());
  return fake.files[native(path)];
}

TEST(SaveKnownHosts, RemovesTheLinesAndWritesTheRestTrimmedWithLineFeeds) {
  using N = std::vector<std::uint64_t>;
  const struct {
    std::string text;
    N numbers;
    std::string left;
  } cases[] = {
      {"1\n2\n3\n4\n5\n", {2, 4}, "1\n3\n5\n"},
      {"1\n2\n3\n4\n5\n", {1, 2, 3, 4, 5}, "\n"},
      {"1\n2\n3\n4\n5\n", {5}, "1\n2\n3\n4\n"},
      {"1\n2\n3\n4\n5", {1}, "2\n3\n4\n5\n"},
      {"1\n2\n3\n4\n5", {5}, "1\n2\n3\n4\n"},
      {" a \r\n\r\nb\t", {}, "a\n\nb\n"},
      {"a\nb", {}, "a\nb\n"},
      {"a\n\n\nb\n", {1}, "\n\nb\n"},
      {"a\r\nb\nc \nd\n", {2}, "a\nc\nd\n"},
      {"1\n2\n3\n4\n5 \n6\n7", {3}, "1\n2\n4\n5\n6\n7\n"},
      {"\xEF\xBB\xBF"
       "a k\nb k\n",
       {2},
       "\xEF\xBB\xBF"
       "a k\n"},
      // A blank line that is kept is a line: one line feed, not two.
      {"a k\n   \n", {1}, "\n"},
      {"\r", {}, "\n"},
  };
  for (const auto& c : cases) {
    for (const std::size_t limit : {std::size_t{1}, std::size_t{3}, SIZE_MAX}) {
      for (const std::uint64_t links : {1, 2}) {  // replaced, and rewritten in place
        SCOPED_TRACE(testing::PrintToString(c.text) + " reads of " + std::to_string(limit) +
                     ", links " + std::to_string(links));
        EXPECT_EQ(after_removing(c.text, c.numbers, limit, links), c.left);
      }
    }
  }
}

TEST(SaveKnownHosts, WritesAndCopiesNothingBeforeTheFirstByteThatChanges) {
  using E = std::vector<std::string>;
  const struct {
    std::string text;
    std::uint64_t removed;
    std::uint64_t links;
    E events;  // copies, writes and cuts
  } cases[] = {
      {"1\n2\n3\n4\n", 3, 2, {"scratch write 0+4 (held)", "write 4+2 (held)", "truncate 6 (held)"}},
      // The trimmed line 2 is the first change.
      {"1\n2 \n3\n4\n",
       3,
       2,
       {"scratch write 0+7 (held)", "write 2+4 (held)", "truncate 6 (held)"}},
      {"1\n2\n3\n4\n", 4, 2, {"scratch write 0+2 (held)", "truncate 6 (held)"}},
      // A new file is written whole: in one write where it is shorter than
      // a block (the blocks of a longer one have a test of their own).
      {"1\n2\n3\n4\n", 3, 1, {"write new 0+6 (held)"}},
      {"1\n2 \n3\n4\n", 3, 1, {"write new 0+6 (held)"}},
      {"1\n2\n3\n4\n", 1, 1, {"write new 0+6 (held)"}},
      {"1\n2\n3\n4\n", 4, 1, {"write new 0+6 (held)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text + " links " + std::to_string(c.links));
    FakePlatform fake;
    fake.lock_facts.links = c.links;
    const Platform p = fake.platform();
    const auto path = known_hosts_path(p);
    fake.files[native(path)] = c.text;
    const ScannedFile scanned =
        scan_known_hosts(p, fake.console(), path, {std::to_string(c.removed)}).value();
    ASSERT_EQ(scanned.matches.size(), 1u);
    ASSERT_TRUE(save_known_hosts(p, fake.console(), path, scanned, scanned.matches, true).ok());
    E seen;
    std::copy_if(fake.events.begin(), fake.events.end(), std::back_inserter(seen),
                 [](const std::string& e) {
                   return e.starts_with("write") || e.starts_with("truncate") ||
                          e.starts_with("copy ") || e.starts_with("scratch write");
                 });
    EXPECT_EQ(seen, c.events);
  }
}

TEST_F(SaveFixture, NoBackupMakesNoCopyAndPrintsNothing) {
  EXPECT_TRUE(save(true).ok());
  EXPECT_TRUE(fake.copies.empty());
  EXPECT_EQ(fake.out, "");
  EXPECT_EQ(file(), "b k\n");
}

// A system's own time-out (a network file system's) is reported as itself,
// never as another program's lock.
TEST_F(SaveFixture, AFailedLockChangesNothingAndIsReportedAsItIs) {
  const IoError failures[] = {{37, ErrorKind::uncategorized, "No locks available"},
                              {110, ErrorKind::timed_out, "Connection timed out"}};
  for (const IoError& failure : failures) {
    SCOPED_TRACE(failure.message);
    reset();
    load(old_text);
    fake.fail_lock = failure;
    const auto error = save(false);
    ASSERT_FALSE(error.ok());
    EXPECT_EQ(describe(error.error()), describe(failure));
    EXPECT_TRUE(fake.copies.empty());
    EXPECT_TRUE(fake.writes.empty());
  }
}

// A file system without locks is no reason to stop (the stamp checks still
// guard the file); a lock that failed for another reason stops the save
// before the file is touched, wherever it is taken.
TEST_F(SaveFixture, GoesOnWithoutALockTheFileSystemDoesNotOfferButNotAfterAFailedOne) {
  const IoError failed{5, ErrorKind::uncategorized, "Input/output error"};
  const struct {
    const char* what;
    std::uint64_t links;
    Result<LockState> FakePlatform::*lock;
    Result<LockState> state;
    bool saved;
    bool backup;  // a backup made and announced before the failure
  } cases[] = {
      {"no lock, replaced", 1, &FakePlatform::exclusive_lock, LockState::not_offered, true, true},
      {"no lock, in place", 2, &FakePlatform::exclusive_lock, LockState::not_offered, true, true},
      {"no range lock, in place", 2, &FakePlatform::rewrite_lock, LockState::not_offered, true,
       true},
      {"failed lock, replaced", 1, &FakePlatform::exclusive_lock, failed, false, false},
      {"failed lock, in place", 2, &FakePlatform::exclusive_lock, failed, false, false},
      {"failed range lock, in place", 2, &FakePlatform::rewrite_lock, failed, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    links = c.links;
    reset();
    load("a k\nb k\n");
    fake.*c.lock = c.state;
    const auto result = save(false);
    ASSERT_EQ(result.ok(), c.saved);
    EXPECT_EQ(file(), c.saved ? "b k\n" : "a k\nb k\n");
    EXPECT_EQ(fake.files.count(backup_path()), c.backup ? 1u : 0u);
    EXPECT_EQ(fake.out, c.backup ? "Backup created at: " + backup_path() + "\n" : "");
    if (!c.saved) {
      EXPECT_EQ(result.error().code, 5);
      EXPECT_EQ(std::count_if(fake.events.begin(), fake.events.end(),
                              [](const std::string& e) { return e.starts_with("write"); }),
                0);
    }
  }
}

// Without signals held, a rewrite in place could be ended half-done.
TEST_F(SaveFixture, SignalsThatCannotBeHeldStopTheRunBeforeAnyWrite) {
  for (const std::uint64_t count : {1u, 2u}) {
    SCOPED_TRACE(count);
    links = count;
    reset();
    load(old_text);
    fake.fail_hold = IoError{22, ErrorKind::invalid_input, "Invalid argument"};
    const auto error = save(false);
    ASSERT_FALSE(error.ok());
    EXPECT_EQ(error.error().code, 22);
    EXPECT_TRUE(fake.copies.empty());
    EXPECT_TRUE(fake.writes.empty());
    EXPECT_EQ(fake.out, "");
    EXPECT_EQ(file(), old_text);
  }
}

TEST_F(SaveFixture, RefusesWhenTheFileChangedBeforeTheLock) {
  const std::string changed_message =
      "Error { kind: Other, message: \"known_hosts changed since it was read; nothing was "
      "removed\" }";
  const struct {
    const char* what;
    std::function<void(FakePlatform&, const std::string&)> change;
  } cases[] = {
      {"a key appended", [](FakePlatform& f, const std::string& k) { f.files[k] += "c k\n"; }},
      {"an edit of the same size",
       [](FakePlatform& f, const std::string& k) { f.files[k] = "A k\nb k\n"; }},
      {"the file removed", [](FakePlatform& f, const std::string& k) { f.files.erase(k); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    fake.copies.clear();
    fake.writes.clear();
    c.change(fake, native(path));
    const std::string now = fake.files.count(native(path)) ? file() : "";
    const auto error = save(false);
    ASSERT_FALSE(error.ok());
    if (fake.files.count(native(path))) {
      EXPECT_EQ(describe(error.error()), changed_message);
      EXPECT_EQ(file(), now);
    }
    EXPECT_TRUE(fake.copies.empty());
    EXPECT_TRUE(fake.writes.empty());
  }
}

TEST_F(SaveFixture, AFileWithoutAStampIsListedButNeverRewritten) {
  fake.no_stamp = true;
  load(old_text);
  EXPECT_EQ(scanned.matches.size(), 1u);  // listed all the same
  const auto error = save(false);
  ASSERT_FALSE(error.ok());
  EXPECT_TRUE(error.error().is_changed_since_read());
  EXPECT_TRUE(fake.copies.empty());
  EXPECT_TRUE(fake.writes.empty());
}

TEST_F(SaveFixture, ALineThatIsNotWhereTheScanSawItIsNotRemoved) {
  // Only a file that changed under the same stamp can get here: the second
  // match is made to point inside a line (one whose rest reads as the
  // listed host too), at another host's line, or past the end, and nothing
  // may be removed.
  const struct {
    std::string text;
    std::uint64_t offset;
  } cases[] = {{"a k\nb k\na k\n", 9},
               {"a k\nb k\na k\n", 4},
               {"a k\nb k\na k\n", 100},
               {"a k\nba k\na k\n", 5}};
  for (const std::uint64_t links : {1, 2}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.text + " at " + std::to_string(c.offset) + ", links " + std::to_string(links));
      fake.lock_facts.links = links;
      load(c.text);
      ASSERT_EQ(scanned.matches.size(), 2u);
      scanned.matches[1].offset = c.offset;
      const auto error = save(true);
      ASSERT_FALSE(error.ok());
      EXPECT_TRUE(error.error().is_changed_since_read());
      EXPECT_EQ(error.error().follow_up, "");
      EXPECT_EQ(file(), c.text);
    }
  }
}

TEST_F(SaveFixture, BytesThatAreNoLongerTextWhenReadAgainAreKeptAsTheyAre) {
  // A program that takes no lock wrote over the file after the scan, under
  // the same stamp: a lone lead byte at the end is kept, and the trim never
  // reads past it.
  for (const std::uint64_t links : {1, 2}) {
    SCOPED_TRACE(links);
    reset();
    fake.lock_facts.links = links;
    fake.blind_stamp = true;
    load("a k\nb k \n");
    fake.files[native(path)] = "a k\nb k \xE2";
    const auto saved = save(true);
    ASSERT_TRUE(saved.ok()) << describe(saved.error());
    EXPECT_EQ(file(), "b k \xE2\n");
  }
}

// A file the user made read-only is not replaced behind their back: it is
// opened for the rewrite in place, which the system refuses, as it would a
// write to it, and no backup is left.
TEST_F(SaveFixture, AFileTheUserMadeReadOnlyFailsAsAWriteToItWould) {
  fake.writable = false;
  load("a k\nb k\n");
  const auto error = save(false);
  ASSERT_FALSE(error.ok());
  EXPECT_EQ(describe(error.error()),
            "Os { code: 13, kind: PermissionDenied, message: \"Permission denied\" }");
  EXPECT_EQ(file(), "a k\nb k\n");
  EXPECT_EQ(fake.files.count(backup_path()), 0u);
  EXPECT_EQ(std::count(fake.events.begin(), fake.events.end(), "commit (held)"), 0);
  EXPECT_EQ(fake.out, "");
}

TEST_F(SaveFixture, ReplacesUnlessThatWouldLoseSomethingOrNoNewFileCanBeMade) {
  const struct {
    const char* what;
    std::function<void(FakePlatform&)> setup;
    bool replaced;
  } cases[] = {
      {"a plain file", [](FakePlatform&) {}, true},
      {"a second hard link", [](FakePlatform& f) { f.lock_facts.links = 2; }, false},
      {"an owner the run cannot give",
       [](FakePlatform& f) { f.lock_facts.owner_can_be_given = false; }, false},
      {"a rename another program refuses",
       [](FakePlatform& f) { f.lock_facts.rename_allowed = false; }, false},
      {"a folder that takes no new file",
       [](FakePlatform& f) {
         f.fail_new_file = IoError{13, ErrorKind::permission_denied, "Permission denied"};
       },
       false},
      {"a file whose real place the system cannot say",
       [](FakePlatform& f) { f.path_resolved = false; }, false},
      {"a folder that is gone",
       [](FakePlatform& f) {
         f.fail_new_file = IoError{2, ErrorKind::not_found, "No such file or directory"};
       },
       false},
      {"no room for a new file",
       [](FakePlatform& f) {
         f.fail_new_file = IoError{28, ErrorKind::storage_full, "No space left on device"};
       },
       false},
      {"a full quota",
       [](FakePlatform& f) {
         f.fail_new_file = IoError{122, ErrorKind::quota_exceeded, "Disk quota exceeded"};
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    reset();
    c.setup(fake);
    load("a k\nb k\n");
    ASSERT_TRUE(save(false).ok());
    EXPECT_EQ(file(), "b k\n");
    EXPECT_EQ(fake.files[backup_path()], "a k\nb k\n");
    const bool committed = std::count(fake.events.begin(), fake.events.end(), "commit (held)") == 1;
    EXPECT_EQ(committed, c.replaced);
    // In place, the backup must be a copy: a link would be rewritten with the file.
    EXPECT_EQ(fake.copies.size(), c.replaced ? 0u : 1u);
    EXPECT_EQ(fake.writes.size(), c.replaced ? 0u : 1u);
  }
}

}  // namespace
}  // namespace khprune
