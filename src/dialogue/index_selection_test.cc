/*
 * Checks the choice by number at two levels: a table drives parse_line_numbers directly, and the
 * other tests run the whole command on a small file. In those, the answer is queued before run(),
 * and then the file's text, the fake's output and its recorded copies and writes are compared with
 * what the answer should have caused.
 */
#include "dialogue/index_selection.h"

#include <gtest/gtest.h>

#include "dialogue_fixture.h"

namespace khprune {
namespace {

TEST(ParseLineNumbers, KeepsOnlyPlainDecimalPiecesInOrder) {
  using N = std::vector<std::uint64_t>;
  // In the first row "x", the blank piece and "7-" drop out, leaving 3 and 5. Trimming takes
  // non-ASCII spaces too, U+3000 and U+00A0 around the 9; that literal is split because \x80 would
  // otherwise take the 9 as another hex digit. Leading zeros do not count towards overflow, while
  // 2^64 is dropped rather than wrapped to 0.
  const struct {
    std::string answer;
    N numbers;
  } cases[] = {
      {"3, +05 ,x, ,7-", {3, 5}},
      {"", {}},
      {",,,", {}},
      {"5 6", {}},
      {"-3", {}},
      {"+", {}},
      {"++5", {}},
      {"1.5", {}},
      {"0", {0}},
      {"7,7,1", {7, 7, 1}},
      {"\xE3\x80\x80"
       "9\xC2\xA0",
       {9}},
      {"\xEF\xBC\x95", {}},  // a full-width digit is not ASCII
      {"18446744073709551615", {18446744073709551615ULL}},
      {"000018446744073709551615", {18446744073709551615ULL}},
      {"18446744073709551616", {}},
      {"99999999999999999999999", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    EXPECT_EQ(parse_line_numbers(c.answer), c.numbers);
  }
}

const char* k_file =
    "a ssh-rsa K1\n"      // 1
    "other ssh-rsa K2\n"  // 2 an unrelated host between two matches
    "a ssh-ed25519 K3\n"  // 3
    "a ecdsa K4\n";       // 4

TEST(SelectByIndex, RemovesOnlyListedLinesAndWarnsAboutTheRest) {
  DialogueFixture f(k_file);
  f.answer("3, 2, 9, 0, 3, 2");
  EXPECT_EQ(f.run({"a", "--strict", "--index", "--nobackup"}), 0);
  EXPECT_EQ(f.file(), "a ssh-rsa K1\nother ssh-rsa K2\na ecdsa K4\n");
  EXPECT_EQ(f.fake.out,
            "Found the following matches in known_hosts:\n"
            "   1: a                              ssh-rsa\n"
            "   3: a                              ssh-ed25519\n"
            "   4: a                              ecdsa\n"
            "\nEnter the line number(s) to remove (comma-separated, or 'q' to quit): "
            "Warning: The following indices are invalid and were ignored: [2, 9, 2]\n"
            "Removed 1 entries from known_hosts.\n");
}

TEST(SelectByIndex, EndsWithoutChangesOnEveryUnusableAnswer) {
  const struct {
    std::optional<std::string> answer;  // nullopt = end of input
    std::string tail;
  } cases[] = {
      {"q", "No changes made.\n"},
      {" Q ", "No changes made.\n"},
      {"quit", "No valid line numbers entered. No changes made.\n"},
      {std::nullopt, "No valid line numbers entered. No changes made.\n"},
      {"0", "No valid indices to remove.\n"},
      {"2,5",
       "Warning: The following indices are invalid and were ignored: [2, 5]\n"
       "No valid indices to remove.\n"},
  };
  // "quit" is not the quit word, so it is parsed and yields no number, as end of input does. "0"
  // does parse, and so ends with the other message.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer.value_or("<eof>"));
    DialogueFixture f(k_file);
    if (c.answer) {
      f.answer(*c.answer);
    }
    EXPECT_EQ(f.run({"a", "--strict", "--index", "--force", "--dry-run"}), 0);
    // The 7 is the length of "quit): ", so the comparison starts right after the question.
    EXPECT_EQ(f.fake.out.substr(f.fake.out.find("quit): ") + 7), c.tail);
    EXPECT_TRUE(f.fake.copies.empty());
    EXPECT_TRUE(f.fake.writes.empty());
  }
}

TEST(SelectByIndex, BacksUpBeforeItWritesAndCountsDistinctLines) {
  DialogueFixture f(k_file);
  f.answer("4,1,4");
  EXPECT_EQ(f.run({"a", "--strict", "--index"}), 0);
  EXPECT_EQ(f.file(), "other ssh-rsa K2\na ssh-ed25519 K3\n");
  EXPECT_EQ(f.backup(), k_file);
  const std::string& out = f.fake.out;
  // The backup notice follows the question directly: a repeated valid number causes no warning.
  EXPECT_NE(out.find("quit): Backup created at: "), std::string::npos);
  EXPECT_EQ(out.substr(out.size() - 36), "Removed 2 entries from known_hosts.\n");
}

}  // namespace
}  // namespace khprune
