#include "known_hosts/rewrite.h"

#include <gtest/gtest.h>

#include "fake_platform.h"

namespace khprune {
namespace {

std::string native(const std::filesystem::path& p) { return p.string(); }

// The home, the platform's separator, then the rest.
std::string under_home(const std::string& rest) {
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
  EXPECT_EQ(pieces[0].data(), list.text.data());
  EXPECT_EQ(pieces[1], "4\n");
  EXPECT_EQ(pieces[2], "5");
  EXPECT_EQ(pieces[4], "6\n");
  EXPECT_EQ(known_hosts_text(list), "1\n2\n4\n5\n6\n7\n");
}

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
    EXPECT_EQ(fake.files[c.expected], "a k\r\n");
    EXPECT_EQ(fake.out, "Backup created at: " + c.expected + "\n");
  }
}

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

TEST(CreateBackup, AFailedCopyPrintsNothing) {
  FakePlatform fake;
  const Platform p = fake.platform();
  fake.fail_copy = IoError{13, "PermissionDenied", "Permission denied"};
  const auto result = create_backup(p, known_hosts_path(p));
  ASSERT_TRUE(std::holds_alternative<IoError>(result));
  EXPECT_EQ(std::get<IoError>(result).kind, "PermissionDenied");
  EXPECT_EQ(fake.out, "");
}

struct SaveFixture : testing::Test {
  FakePlatform fake;
  Platform p = fake.platform();
  std::filesystem::path path = known_hosts_path(p);
  LineList list;

  void SetUp() override {
    fake.files[native(path)] = "a k\nb k\n";
    list = read_known_hosts(p, path);
    const std::uint64_t first = 1;
    remove_line_numbers(list, {&first, 1});
  }
};

TEST_F(SaveFixture, BacksUpThenWrites) {
  EXPECT_FALSE(save_known_hosts(p, path, list, false));
  EXPECT_EQ(fake.files[native(path)], "b k\n");
  EXPECT_EQ(fake.files[under_home(".ssh/known_hosts.old")], "a k\nb k\n");
}

TEST_F(SaveFixture, NoBackupMakesNoCopyAndPrintsNothing) {
  EXPECT_FALSE(save_known_hosts(p, path, list, true));
  EXPECT_TRUE(fake.copies.empty());
  EXPECT_EQ(fake.out, "");
  EXPECT_EQ(fake.files[native(path)], "b k\n");
}

TEST_F(SaveFixture, AFailedBackupLeavesTheFileUntouched) {
  fake.fail_copy = IoError{28, "StorageFull", "No space left on device"};
  const auto error = save_known_hosts(p, path, list, false);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind, "StorageFull");
  EXPECT_TRUE(fake.writes.empty());
  EXPECT_EQ(fake.files[native(path)], "a k\nb k\n");
}

TEST_F(SaveFixture, AFailedWriteKeepsTheBackupAndItsLine) {
  fake.fail_write = IoError{5, "Uncategorized", "Input/output error"};
  ASSERT_TRUE(save_known_hosts(p, path, list, false));
  EXPECT_EQ(fake.files[under_home(".ssh/known_hosts.old")], "a k\nb k\n");
  EXPECT_EQ(fake.out, "Backup created at: " + under_home(".ssh/known_hosts.old") + "\n");
}

TEST_F(SaveFixture, RefusesWhenTheFileChangedSinceTheLoad) {
  fake.files[native(path)] += "c k\n";  // another program appended a key
  const auto error = save_known_hosts(p, path, list, false);
  ASSERT_TRUE(error);
  EXPECT_EQ(describe(*error),
            "Error { kind: Other, message: \"known_hosts changed since it was read; nothing was "
            "removed\" }");
  EXPECT_TRUE(fake.copies.empty());
  EXPECT_TRUE(fake.writes.empty());
  EXPECT_EQ(fake.files[native(path)], "a k\nb k\nc k\n");
}

TEST_F(SaveFixture, RefusesWhenTheFileVanishedSinceTheLoad) {
  fake.files.erase(native(path));
  ASSERT_TRUE(save_known_hosts(p, path, list, true));
  EXPECT_TRUE(fake.writes.empty());
}

}  // namespace
}  // namespace khprune
