/*
 * Checks the way from the home directory to trimmed lines: splitting, the lifetime of the views,
 * the path, and the read with its remark on failure. A FakePlatform stands in for the system. The
 * Platform taken from it goes on using the fake's fields, so tests set `home` and `files` after
 * taking it and read `err` and `out` after the call.
 */
#include "known_hosts/load.h"

#include <gtest/gtest.h>

#include "fake_platform.h"

namespace khprune {
namespace {

// split_lines returns views into `text`; copies are made here to compare with the expected
// strings.
std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> out;
  for (const std::string_view line : split_lines(text)) {
    out.emplace_back(line);
  }
  return out;
}

TEST(SplitLines, FollowsTheLineFeedAndTrimRules) {
  using L = std::vector<std::string>;
  const struct {
    std::string text;
    L lines;
  } cases[] = {
      {"", {}},
      {"\n", {""}},
      {"a\nb", {"a", "b"}},
      {"a\nb\n", {"a", "b"}},
      {"a\nb\n\n", {"a", "b", ""}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\r", {"a"}},
      {"  a  b\t\n \t \nc", {"a  b", "", "c"}},
      {"\r\r\n", {""}},
      {"\xEF\xBB\xBFh k\n", {"\xEF\xBB\xBFh k"}},
      {"\xE3\x80\x80h k\xC2\xA0\n", {"h k"}},
      {std::string("a\0b\n", 4), {std::string("a\0b", 3)}},
      {"lone\rcr\n", {"lone\rcr"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    EXPECT_EQ(lines_of(c.text), c.lines);
  }
}

TEST(LineList, SurvivesMovesAndCopiesOfShortTexts) {
  // Views into a short string would dangle after a move with the small-string
  // buffer; the shared text keeps them valid.
  LineList list = make_line_list("a\nb\n");
  LineList moved = std::move(list);
  LineList copied = moved;
  // This gives up one share of the bytes; `copied` holds another, so its views stay valid.
  moved = LineList{};
  ASSERT_EQ(copied.lines.size(), 2u);
  EXPECT_EQ(copied.lines[1], "b");
}

TEST(KnownHostsPath, JoinsTheHomeOrFallsBackToTheWorkingDirectory) {
  FakePlatform fake;
  const Platform p = fake.platform();
  EXPECT_EQ(known_hosts_path(p), std::filesystem::path("/home/u") / ".ssh/known_hosts");
  EXPECT_EQ(known_hosts_path(p).filename(), "known_hosts");

  fake.home.reset();
  // native() compares the exact spelling; path equality goes by elements and would not notice a
  // doubled separator.
  EXPECT_EQ(known_hosts_path(p).native(),
            (std::filesystem::path(".") / ".ssh/known_hosts").native());

  // An empty home is still a value, so the fallback to "." does not apply and the path comes out
  // relative.
  fake.home = std::filesystem::path("");
  EXPECT_EQ(known_hosts_path(p).native(), std::filesystem::path(".ssh/known_hosts").native());
}

TEST(ReadKnownHosts, LoadsValidTextWithItsStamp) {
  FakePlatform fake;
  const Platform p = fake.platform();
  const auto path = known_hosts_path(p);
  // The blank second line counts, which puts h2 at index 2. The last line needs no line feed.
  fake.files[path.string()] = "h1 ssh-rsa AAA\r\n\r\n h2 ssh-ed25519 BBB";
  const LineList list = read_known_hosts(p, path);
  ASSERT_EQ(list.lines.size(), 3u);
  EXPECT_EQ(list.lines[0], "h1 ssh-rsa AAA");
  EXPECT_EQ(list.lines[2], "h2 ssh-ed25519 BBB");
  EXPECT_TRUE(list.stamp);
  EXPECT_EQ(fake.err, "");
}

TEST(ReadKnownHosts, ReportsMissingAndInvalidFilesOnceAndYieldsNothing) {
  for (const bool present : {false, true}) {
    FakePlatform fake;
    const Platform p = fake.platform();
    const auto path = known_hosts_path(p);
    if (present) {
      // 0xE9 followed by a space is not UTF-8, and one such byte refuses the whole file, its valid
      // first line included.
      fake.files[path.string()] = "h1 ssh-rsa AAA\nh\xE9 ssh-rsa B\n";
    }
    const LineList list = read_known_hosts(p, path);
    EXPECT_TRUE(list.lines.empty());
    EXPECT_EQ(fake.err, "Failed to read known_hosts file.\n");
    EXPECT_EQ(fake.out, "");
  }
}

TEST(ReadKnownHosts, EmptyFileIsNoFailure) {
  FakePlatform fake;
  const Platform p = fake.platform();
  const auto path = known_hosts_path(p);
  // The list is as empty as after a failure; the silent `err` tells the two apart.
  fake.files[path.string()] = "";
  EXPECT_TRUE(read_known_hosts(p, path).lines.empty());
  EXPECT_EQ(fake.err, "");
}

}  // namespace
}  // namespace khprune
