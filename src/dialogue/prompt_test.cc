/*
 * Runs prompt_line against a fake console whose answers are queued beforehand, and checks the
 * order of writing and reading, the trimming, and which outcomes are errors rather than empty
 * answers.
 */
#include "dialogue/prompt.h"

#include <gtest/gtest.h>

#include "fake_platform.h"

namespace khprune {
namespace {

TEST(PromptLine, WritesAndFlushesBeforeReadingAndTrimsTheAnswer) {
  FakePlatform fake;
  std::string seen_before_reading;
  // Copies the output as it stands when the answer is asked for, so a question written after the
  // read would leave this empty.
  fake.before_answer = [&] { seen_before_reading = fake.out; };
  fake.answers.push_back(AnswerLine{"\xE3\x80\x80 Yes \r"});
  const auto answer = prompt_line(fake.console(), "Q? ");
  EXPECT_EQ(seen_before_reading, "Q? ");
  ASSERT_TRUE(answer.ok());
  EXPECT_EQ(answer.value(), "Yes");
}

TEST(PromptLine, EndOfInputIsTheEmptyAnswer) {
  FakePlatform fake;
  const auto answer = prompt_line(fake.console(), "Q? ");
  ASSERT_TRUE(answer.ok());
  EXPECT_EQ(answer.value(), "");
}

TEST(PromptLine, UnreadableAnswersAreErrors) {
  const IoError io{5, ErrorKind::uncategorized, "Input/output error"};
  {
    FakePlatform fake;
    fake.answers.push_back(io);
    const auto answer = prompt_line(fake.console(), "Q? ");
    ASSERT_TRUE(!answer.ok());
    EXPECT_EQ(answer.error().code, 5);
  }
  {
    FakePlatform fake;
    // 0xE9 opens a three-byte UTF-8 sequence, but nothing follows it, so the line is invalid.
    fake.answers.push_back(AnswerLine{"y\xE9"});
    const auto answer = prompt_line(fake.console(), "Q? ");
    ASSERT_TRUE(!answer.ok());
    EXPECT_EQ(describe(answer.error()),
              "Error { kind: InvalidData, message: \"stream did not contain valid UTF-8\" }");
  }
  {
    FakePlatform fake;
    fake.fail_flush = IoError{32, ErrorKind::broken_pipe, "Broken pipe"};
    // The answer is queued so that the count below can show it was left unread.
    fake.answers.push_back(AnswerLine{"y"});
    EXPECT_TRUE(!(prompt_line(fake.console(), "Q? ")).ok());
    EXPECT_EQ(fake.answers.size(), 1u);  // nothing was read
  }
}

}  // namespace
}  // namespace khprune
