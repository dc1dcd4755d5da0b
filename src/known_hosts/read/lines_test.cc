/*
 * Tests how text is cut into lines and how a file is handed out in blocks. The line tests run
 * tables of short texts through next_line. The block tests replace the file with a function that
 * serves reads from memory, limits their size or fails, and check what reaches the taker.
 */
#include "known_hosts/read/lines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace khprune {
namespace {

std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> out;
  // Stops as soon as the position reaches the end, so a final line feed does not add an empty line
  // after it.
  for (std::size_t pos = 0; pos < text.size();) {
    out.emplace_back(next_line(text, pos).text);
  }
  return out;
}

TEST(NextLine, FollowsTheLineFeedAndTrimRules) {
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

TEST(NextLine, KeepsOnlyUntrimmedLinesEndedByABareLineFeedAsWritten) {
  const struct {
    std::string text;
    bool as_written;
  } cases[] = {
      {"a k\n", true},   {"\n", true},      {"a k", false},         {"a k\r\n", false},
      {" a k\n", false}, {"a k \n", false}, {"a\xC2\xA0\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    std::size_t pos = 0;
    const Line line = next_line(c.text, pos);
    EXPECT_EQ(line.as_written, c.as_written);
    // Each case is a single line, so its end is the end of the text with or without a line feed.
    EXPECT_EQ(line.end, c.text.size());
    EXPECT_EQ(pos, c.text.size());
  }
}

TEST(ForEachBlock, HandsOutWholeLinesWhateverTheReadsReturn) {
  // Lines longer than a block, and reads that stop anywhere, still come
  // whole and in order; a last line without a line feed comes last.
  const std::string long_line(k_block_bytes * 2 + 5, 'x');
  const std::string text = "a\n" + long_line + "\nb\n\nc";
  for (const std::size_t limit : {std::size_t{1}, std::size_t{3}, std::size_t{4096}, SIZE_MAX}) {
    SCOPED_TRACE(limit);
    const ReadAt read_at = [&](std::uint64_t offset, std::span<char> into) {
      const std::size_t n =
          std::min({into.size(), limit, text.size() - std::min<std::size_t>(offset, text.size())});
      std::copy_n(text.data() + offset, n, into.data());
      return Result<std::size_t>(n);
    };
    std::string joined;
    std::uint64_t expected_offset = 0;
    const Result<> error =
        for_each_block(read_at, 0, [&](std::span<char> block, std::uint64_t offset) {
          EXPECT_EQ(offset, expected_offset);
          // Only the block that reaches the end of the text may lack a line feed.
          const bool last = offset + block.size() == text.size();
          EXPECT_TRUE(last || block.back() == '\n');
          joined.append(block.data(), block.size());
          expected_offset += block.size();
          return Result<>();
        });
    EXPECT_TRUE(error.ok());
    // Equal text shows that no byte was lost, repeated or moved when partial lines were carried
    // over.
    EXPECT_EQ(joined, text);
  }
}

TEST(ForEachBlock, StopsAtTheFirstError) {
  const ReadAt failing = [](std::uint64_t, std::span<char>) {
    return Result<std::size_t>(IoError{5, ErrorKind::uncategorized, "Input/output error"});
  };
  int taken = 0;
  const Result<> error = for_each_block(failing, 0, [&](std::span<char>, std::uint64_t) {
    ++taken;
    return Result<>();
  });
  ASSERT_FALSE(error.ok());
  EXPECT_EQ(error.error().code, 5);
  // The failed read ends the walk before the taker is called.
  EXPECT_EQ(taken, 0);
}

}  // namespace
}  // namespace khprune
