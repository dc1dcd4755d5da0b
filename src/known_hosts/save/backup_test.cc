/*
 * Checks how backups are named, copied and taken back, on a fake platform that keeps its files in
 * memory. Each test sets up the fake's files, directories or errors, gets the path from
 * known_hosts_path and calls copy_backup, then compares the returned path or error, and where it
 * matters the files left behind.
 */
#include "known_hosts/save/backup.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_platform.h"
#include "known_hosts/known_hosts_path.h"
#include "known_hosts/read/scan.h"

namespace khprune {
namespace {

std::string native(const std::filesystem::path& p) { return p.string(); }

std::string sep() {
  return std::string(1, static_cast<char>(std::filesystem::path::preferred_separator));
}

// The home, the platform's separator, then the rest.
std::string under_home(const std::string& rest) { return "/home/u" + sep() + rest; }

// With .old and .old2 taken, the search tries .old, then .old1, and stops there without reaching
// .old2. With only .old1 taken, the first try is already free.
TEST(CopyBackup, TakesTheFirstFreeNameAndReusesGaps) {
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
    // The carriage return must turn up again in the backup, which shows that the copy keeps the
    // bytes as they are and trims nothing.
    fake.files[native(path)] = "a k\r\n";
    // The fake compares path texts: .old is looked for in the form of the
    // known_hosts path, numbered names after the platform's separator.
    for (const std::string& name : c.taken) {
      // With a backslash as separator the keys are /home/u\.ssh/known_hosts.old but
      // /home/u\.ssh\known_hosts.old1. A key in the other form would not be found, and the taken
      // name would look free.
      const std::string key =
          name == "known_hosts.old" ? native(path) + ".old" : native(path.parent_path() / name);
      fake.files[key] = "older";
    }
    const auto result = copy_backup(p, path);
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(native(result.value()), c.expected);
    EXPECT_EQ(fake.files[c.expected], "a k\r\n");
    EXPECT_EQ(fake.out, "");  // named only once it stays
  }
}

TEST(CopyBackup, CountsADirectoryAsTaken) {
  FakePlatform fake;
  const Platform p = fake.platform();
  const auto path = known_hosts_path(p);
  fake.files[native(path)] = std::string("x");  // (GCC 12 warns of a false overlap in = "x")
  // The name is put among the directories and not among the files, so the search moves on to .old1
  // only if exists() counts both.
  fake.directories.insert(under_home(".ssh/known_hosts.old"));
  const auto result = copy_backup(p, path);
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(native(result.value()), under_home(".ssh" + sep() + "known_hosts.old1"));
}

TEST(CopyBackup, AFailedCopyIsTheError) {
  FakePlatform fake;
  const Platform p = fake.platform();
  // The name search does not copy, so this error first shows when the backup itself is made, and
  // its kind must reach the caller.
  fake.fail_copy = IoError{13, ErrorKind::permission_denied, "Permission denied"};
  const auto result = copy_backup(p, known_hosts_path(p));
  ASSERT_TRUE(!result.ok());
  EXPECT_EQ(result.error().kind, ErrorKind::permission_denied);
}

// A backup taken back is gone and unannounced; one that cannot be removed
// stays and is announced.
TEST(TakeBackBackup, RemovesItOrElseNamesIt) {
  for (const bool removable : {true, false}) {
    SCOPED_TRACE(removable ? "removable" : "not removable");
    FakePlatform fake;
    const Platform p = fake.platform();
    const auto path = known_hosts_path(p);
    fake.files[native(path)] = "a k\n";
    if (!removable) {
      // Set before the backup is made, which does no harm: copy_backup removes nothing, so only
      // take_back_backup meets the error.
      fake.fail_remove = IoError{13, ErrorKind::permission_denied, "Permission denied"};
    }
    const auto made = copy_backup(p, path);
    ASSERT_TRUE(made.ok());
    std::vector<std::string> announced;
    take_back_backup(
        p, [&](const std::filesystem::path& backup) { announced.push_back(native(backup)); },
        made.value());
    // The file and the announcement go together: either the backup is gone and the list is empty,
    // or it is still there and named once.
    EXPECT_EQ(fake.files.count(native(made.value())), removable ? 0U : 1U);
    EXPECT_EQ(announced, removable ? std::vector<std::string>{}
                                   : std::vector<std::string>{native(made.value())});
  }
}

}  // namespace
}  // namespace khprune
