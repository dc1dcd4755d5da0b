/*
 * Drives the line removal, the text built from what is left, the backup and the save against a
 * fake platform that holds its files in a map and records what is done to them. The first tests
 * need only a list of lines or a single backup. The later ones share a fixture that stores a text,
 * reads it and removes its first line, so that each save has a pending change. They set a fault or
 * change the stored file, call the save, then compare the file, the recorded events and the
 * returned error. A list goes stale once the stored file is changed behind it, which several tests
 * rely on.
 */
#include "known_hosts/rewrite.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>

#include "fake_platform.h"

namespace khprune {
namespace {

std::string native(const std::filesystem::path& p) { return p.string(); }

// The home, the platform's separator, then the rest.
std::string under_home(const std::string& rest) {
  // Only the separator after the home is the platform's; those inside `rest` stay as given, so the
  // caller picks the form of the remaining path. The cast is needed where the separator is a wide
  // character, as on Windows.
  return "/home/u" + std::string(1, static_cast<char>(std::filesystem::path::preferred_separator)) +
         rest;
}

std::string sep() {
  return std::string(1, static_cast<char>(std::filesystem::path::preferred_separator));
}

TEST(RemoveLineNumbers, RemovesNamedLinesOnceAndKeepsTheOrder) {
  using N = std::vector<std::uint64_t>;
  const struct {
    N numbers;
    std::string left;
  } cases[] = {
      {{2, 4}, "1\n3\n5\n"},
      {{4, 2}, "1\n3\n5\n"},
      {{0, 6, 1000}, "1\n2\n3\n4\n5\n"},
      {{3, 3, 3}, "1\n2\n4\n5\n"},
      {{5, 4, 3, 2, 1}, "\n"},
      {{UINT64_MAX, 1}, "2\n3\n4\n5\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.numbers));
    LineList list = make_line_list("1\n2\n3\n4\n5\n");
    remove_line_numbers(list, c.numbers);
    EXPECT_EQ(known_hosts_text(list), c.left);
  }
}

// Each line loses the blanks and carriage return at its ends and gets one line feed, even a last
// line that had none. Blank lines in between stay, and a final line feed in the loaded text does
// not add a line. Empty text is written as one line feed.
TEST(KnownHostsText, WritesTrimmedLinesWithLineFeedsOnly) {
  const struct {
    std::string loaded;
    std::string written;
  } cases[] = {
      {" a \r\n\r\nb\t", "a\n\nb\n"},
      {"", "\n"},
      {"a\nb", "a\nb\n"},
      {"a\n\n\nb\n", "a\n\n\nb\n"},
      {"a\r\nb\nc \nd\n", "a\nb\nc\nd\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.loaded);
    EXPECT_EQ(known_hosts_text(make_line_list(c.loaded)), c.written);
  }
}

TEST(KnownHostsPieces, WritesUntouchedRunsOfLinesAsOneSpanOfTheLoadedText) {
  LineList list = make_line_list("1\n2\n3\n4\n5 \n6\n7");
  const std::uint64_t gone[] = {3};
  remove_line_numbers(list, gone);
  const auto pieces = known_hosts_pieces(list);
  // "1\n2\n", "4\n", then "5" + LF (trimmed), "6\n", then "7" + LF (no LF in the file).
  ASSERT_EQ(pieces.size(), 7u);
  EXPECT_EQ(pieces[0], "1\n2\n");
  // Equal addresses, not just equal bytes, show that the piece points into the loaded text instead
  // of a copy, so the list has to outlive its pieces.
  EXPECT_EQ(pieces[0].data(), list.text.data());
  EXPECT_EQ(pieces[1], "4\n");
  EXPECT_EQ(pieces[2], "5");
  EXPECT_EQ(pieces[4], "6\n");
  // The joined text also covers the pieces not compared above, the single line feeds after "5" and
  // "7".
  EXPECT_EQ(known_hosts_text(list), "1\n2\n4\n5\n6\n7\n");
}

// The plain .old name is tried first, then .old1, .old2 and so on, and the first free one wins.
// With .old and .old2 taken the backup becomes .old1, so a higher number does not mean a newer
// backup.
TEST(CreateBackup, TakesTheFirstFreeNameAndReusesGaps) {
  const struct {
    std::vector<std::string> taken;  // below .ssh
    std::string expected;
  } cases[] = {
      {{}, under_home(".ssh/known_hosts.old")},
      {{"known_hosts.old"}, under_home(".ssh" + sep() + "known_hosts.old1")},
      {{"known_hosts.old", "known_hosts.old1"}, under_home(".ssh" + sep() + "known_hosts.old2")},
      {{"known_hosts.old", "known_hosts.old2"}, under_home(".ssh" + sep() + "known_hosts.old1")},
      {{"known_hosts.old1"}, under_home(".ssh/known_hosts.old")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    FakePlatform fake;
    const Platform p = fake.platform();
    const auto path = known_hosts_path(p);
    fake.files[native(path)] = "a k\r\n";
    // The fake compares path texts: .old is looked for in the form of the
    // known_hosts path, numbered names after the platform's separator.
    for (const std::string& name : c.taken) {
      const std::string key = name == "known_hosts.old" ? native(path) + ".old"
                                                        : native(path.parent_path() / name);
      fake.files[key] = "older";
    }
    const auto result = create_backup(p, path);
    ASSERT_TRUE(std::holds_alternative<std::filesystem::path>(result));
    EXPECT_EQ(native(std::get<std::filesystem::path>(result)), c.expected);
    // The backup keeps the carriage return: it is a copy of the file's bytes, not the trimmed text
    // a save would write.
    EXPECT_EQ(fake.files[c.expected], "a k\r\n");
    EXPECT_EQ(fake.out, "Backup created at: " + c.expected + "\n");
  }
}

// A directory of that name blocks it just as a file does, so the search moves on to .old1.
TEST(CreateBackup, CountsADirectoryAsTaken) {
  FakePlatform fake;
  const Platform p = fake.platform();
  const auto path = known_hosts_path(p);
  fake.files[native(path)] = "x";
  fake.directories.insert(under_home(".ssh/known_hosts.old"));
  const auto result = create_backup(p, path);
  ASSERT_TRUE(std::holds_alternative<std::filesystem::path>(result));
  EXPECT_EQ(native(std::get<std::filesystem::path>(result)),
            under_home(".ssh" + sep() + "known_hosts.old1"));
}

// The "Backup created at" message has to wait for the copy to succeed, or it would name a backup
// that does not exist.
TEST(CreateBackup, AFailedCopyPrintsNothing) {
  FakePlatform fake;
  const Platform p = fake.platform();
  fake.fail_copy = IoError{13, "PermissionDenied", "Permission denied"};
  const auto result = create_backup(p, known_hosts_path(p));
  ASSERT_TRUE(std::holds_alternative<IoError>(result));
  EXPECT_EQ(std::get<IoError>(result).kind, "PermissionDenied");
  EXPECT_EQ(fake.out, "");
}

// The members are initialized in the order they are declared: `p` is made from `fake`, and `path`
// from `p`, so they can't be reordered freely.
struct SaveFixture : testing::Test {
  FakePlatform fake;
  Platform p = fake.platform();
  std::filesystem::path path = known_hosts_path(p);
  std::string old_text = "a k\nb k\n";
  LineList list;

  void load(std::string text) {
    old_text = std::move(text);
    fake.files[native(path)] = old_text;
    list = read_known_hosts(p, path);
    const std::uint64_t first = 1;
    remove_line_numbers(list, {&first, 1});
  }
  void SetUp() override { load(old_text); }
  // Looking up a missing file this way creates an empty one, so a test that removes the file must
  // check that it exists first.
  std::string file() { return fake.files[native(path)]; }
  std::string backup_path() { return under_home(".ssh/known_hosts.old"); }
};

// A false result means the save succeeded. The four new bytes go over the start of an eight-byte
// file, which then reads "b k\n" twice until it is cut to 4. The backup comes before the first
// write, and the flush before signals are released and the lock is given up.
TEST_F(SaveFixture, LocksHoldsSignalsBacksUpThenWritesAndFlushes) {
  EXPECT_FALSE(save_known_hosts(p, path, list, false));
  EXPECT_EQ(file(), "b k\n");
  EXPECT_EQ(fake.files[backup_path()], "a k\nb k\n");
  const std::vector<std::string> expected = {
      "lock", "hold", "copy (held)", "open (held)", "write 0+4 (held)", "cut 4 (held)",
      "flush (held)", "release", "unlock"};
  EXPECT_EQ(fake.events, expected);
}

TEST_F(SaveFixture, NoBackupMakesNoCopyAndPrintsNothing) {
  EXPECT_FALSE(save_known_hosts(p, path, list, true));
  EXPECT_TRUE(fake.copies.empty());
  EXPECT_EQ(fake.out, "");
  EXPECT_EQ(file(), "b k\n");
}

TEST_F(SaveFixture, AFailedBackupLeavesTheFileUntouched) {
  fake.fail_copy = IoError{28, "StorageFull", "No space left on device"};
  const auto error = save_known_hosts(p, path, list, false);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind, "StorageFull");
  EXPECT_TRUE(fake.writes.empty());
  EXPECT_EQ(file(), "a k\nb k\n");
}

// The backup is made and announced before the file is opened for writing, so it remains when the
// opening fails. The follow-up is empty because no byte of the file was changed.
TEST_F(SaveFixture, AFileThatCannotBeOpenedForWritingKeepsItsAnnouncedBackup) {
  fake.fail_open = IoError{13, "PermissionDenied", "Permission denied"};
  const auto error = save_known_hosts(p, path, list, false);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind, "PermissionDenied");
  EXPECT_EQ(error->follow_up, "");
  EXPECT_EQ(fake.out, "Backup created at: " + backup_path() + "\n");
  EXPECT_EQ(file(), "a k\nb k\n");
}

// The lock is the first step, so its failure ends the save before there is a backup or a write.
TEST_F(SaveFixture, AFailedLockChangesNothing) {
  fake.fail_lock = IoError{37, "Uncategorized", "No locks available"};
  const auto error = save_known_hosts(p, path, list, false);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, 37);
  EXPECT_TRUE(fake.copies.empty());
  EXPECT_TRUE(fake.writes.empty());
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
      {"an edit of the same size", [](FakePlatform& f, const std::string& k) { f.files[k] = "A k\nb k\n"; }},
      {"the file removed", [](FakePlatform& f, const std::string& k) { f.files.erase(k); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The same fake serves each row, so the file and list are loaded anew and the records emptied
    // before the change is made.
    SetUp();
    fake.copies.clear();
    fake.writes.clear();
    c.change(fake, native(path));
    // The existence check comes first because file() would put an empty file where the removed one
    // was.
    const std::string now = fake.files.count(native(path)) ? file() : "";
    const auto error = save_known_hosts(p, path, list, false);
    ASSERT_TRUE(error);
    // For the removed file only an error is required, not this message.
    if (fake.files.count(native(path))) {
      EXPECT_EQ(describe(*error), changed_message);
      EXPECT_EQ(file(), now);
    }
    EXPECT_TRUE(fake.copies.empty());
    EXPECT_TRUE(fake.writes.empty());
  }
}

// SetUp has already read the file with a stamp, so it is loaded again once the flag is set.
// Without a stamp the save is refused before the backup, though the file itself has not changed.
TEST_F(SaveFixture, AFileWithoutAStampIsListedButNeverRewritten) {
  fake.no_stamp = true;
  load(old_text);
  EXPECT_EQ(list.lines.size(), 1u);  // loaded all the same
  const auto error = save_known_hosts(p, path, list, false);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind, "Other");
  EXPECT_TRUE(fake.copies.empty());
  EXPECT_TRUE(fake.writes.empty());
}

TEST_F(SaveFixture, RefusesWhenTheFileChangedBetweenTheLockAndTheWrite) {
  // A program that takes no lock appends while the backup is made.
  fake.before_rewrite_open = [&] { fake.files[native(path)] += "c k\n"; };
  // The append comes after the check made under the lock, so the file must be checked again before
  // the first write, or "c k" would be lost.
  const auto error = save_known_hosts(p, path, list, false);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind, "Other");
  EXPECT_EQ(file(), "a k\nb k\nc k\n");
  EXPECT_EQ(std::count_if(fake.events.begin(), fake.events.end(),
                          [](const std::string& e) { return e.starts_with("write"); }),
            0);
}

// These saves make no backup, so the old bytes must come from elsewhere. An empty follow-up means
// the restore worked; the code is still that of the step that failed.
TEST_F(SaveFixture, AFailedStepPutsTheOldBytesBack) {
  const IoError io{5, "Uncategorized", "Input/output error"};
  const struct {
    const char* what;
    std::function<void(FakePlatform&)> fault;
  } cases[] = {
      {"the write", [&](FakePlatform& f) { f.fail_write = io; }},
      {"the write, part-way", [&](FakePlatform& f) { f.fail_write = io; f.partial_bytes = 2; }},
      {"the cut", [&](FakePlatform& f) { f.fail_cut = io; }},
      {"the flush", [&](FakePlatform& f) { f.fail_file_flush = io; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fault stays set in the fake, so each row starts from a new one, and `p` is taken again
    // from it before loading.
    FakePlatform fresh;
    fake = fresh;
    p = fake.platform();
    load("a k\nb k\n");
    c.fault(fake);
    const auto error = save_known_hosts(p, path, list, true);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, 5);
    EXPECT_EQ(error->follow_up, "");
    EXPECT_EQ(file(), "a k\nb k\n");
    EXPECT_EQ(fake.events.back(), "unlock");
  }
}

TEST_F(SaveFixture, ARestoreAfterAWriteThatStoppedPartWayRewritesOnlyWhatItReached) {
  // A size limit stops the write at byte 2: the bytes past it never changed,
  // and writing them again would only meet the limit again.
  fake.fail_write = IoError{27, "FileTooLarge", "File too large"};
  fake.partial_bytes = 2;
  ASSERT_TRUE(save_known_hosts(p, path, list, true));
  EXPECT_EQ(file(), "a k\nb k\n");
  // The first entry is the attempt to write all four new bytes; the second is the restore, which
  // covers just the two that were reached.
  const std::vector<std::string> writes = {"write 0+4 (held)", "write 0+2 (held)"};
  std::vector<std::string> seen;
  std::copy_if(fake.events.begin(), fake.events.end(), std::back_inserter(seen),
               [](const std::string& e) { return e.starts_with("write"); });
  EXPECT_EQ(seen, writes);
}

TEST_F(SaveFixture, AFailureInALaterWriteIsRestoredToo) {
  // 1,500 trimmed lines take several write calls; the second one fails.
  std::string text = "a k\n";
  for (int i = 0; i < 1500; ++i) {
    text += "host" + std::to_string(i) + " k \n";
  }
  // Loading removes "a k", so the change starts at the first byte. The restore has to undo the
  // whole first write as well as the 100 bytes of the second.
  load(text);
  fake.fail_write = IoError{28, "StorageFull", "No space left on device"};
  fake.fail_write_call = 2;
  fake.partial_bytes = 100;
  ASSERT_TRUE(save_known_hosts(p, path, list, true));
  EXPECT_EQ(file(), text);
}

TEST_F(SaveFixture, AFailedRestoreSaysTheFileMayBeDamagedAndNamesTheBackup) {
  const struct {
    bool no_backup;
    std::string follow_up;
  } cases[] = {
      {false, "known_hosts may be damaged: its old content could not be put back. The backup is " +
                  under_home(".ssh/known_hosts.old") + "\n"},
      {true, "known_hosts may be damaged: its old content could not be put back, and no backup "
             "was made.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.no_backup);
    FakePlatform fresh;
    fake = fresh;
    p = fake.platform();
    load("a k\nb k\n");
    fake.fail_write = IoError{5, "Uncategorized", "Input/output error"};
    // Three bytes of "b k\n" are enough to change the first letter of the file, so the failed
    // restore leaves it different from the old text.
    fake.partial_bytes = 3;
    fake.fail_restore = true;
    const auto error = save_known_hosts(p, path, list, c.no_backup);
    ASSERT_TRUE(error);
    // The error keeps the code of the failed write; the failed restore shows only in the
    // follow-up.
    EXPECT_EQ(error->code, 5);
    EXPECT_EQ(error->follow_up, c.follow_up);
  }
}

TEST_F(SaveFixture, ARestoreThatFailsAfterAFailedCutIsReported) {
  // The cut fails, and so does the write that would undo it.
  fake.fail_cut = IoError{5, "Uncategorized", "Input/output error"};
  fake.fail_write = IoError{5, "Uncategorized", "Input/output error"};
  fake.fail_write_call = 2;  // the restore's write
  const auto error = save_known_hosts(p, path, list, true);
  ASSERT_TRUE(error);
  EXPECT_NE(error->follow_up, "");
}

}  // namespace
}  // namespace khprune
