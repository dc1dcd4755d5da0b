#include "dialogue/prompt.h"

#include <gtest/gtest.h>

#include "fake_platform.h"

namespace khprune {
namespace {

TEST(PromptLine, WritesAndFlushesBeforeReadingAndTrimsTheAnswer) {
  FakePlatform fake;
  std::string seen_before_reading;
  fake.before_answer = [&] { seen_before_reading = fake.out; };
  fake.answers.push_back({"\xE3\x80\x80 Yes \r", false, std::nullopt});
  const auto answer = prompt_line(fake.platform(), "Q? ");
  EXPECT_EQ(seen_before_reading, "Q? ");
  ASSERT_TRUE(std::holds_alternative<std::string>(answer));
  EXPECT_EQ(std::get<std::string>(answer), "Yes");
}

TEST(PromptLine, EndOfInputIsTheEmptyAnswer) {
  FakePlatform fake;
  const auto answer = prompt_line(fake.platform(), "Q? ");
  ASSERT_TRUE(std::holds_alternative<std::string>(answer));
  EXPECT_EQ(std::get<std::string>(answer), "");
}

TEST(PromptLine, UnreadableAnswersAreErrors) {
  const IoError io{5, "Uncategorized", "Input/output error"};
  {
    FakePlatform fake;
    fake.answers.push_back({"", false, io});
    const auto answer = prompt_line(fake.platform(), "Q? ");
    ASSERT_TRUE(std::holds_alternative<IoError>(answer));
    EXPECT_EQ(std::get<IoError>(answer).code, 5);
  }
  {
    FakePlatform fake;
    fake.answers.push_back({"y\xE9", false, std::nullopt});
    const auto answer = prompt_line(fake.platform(), "Q? ");
    ASSERT_TRUE(std::holds_alternative<IoError>(answer));
    EXPECT_EQ(describe(std::get<IoError>(answer)),
              "Error { kind: InvalidData, message: \"stream did not contain valid UTF-8\" }");
  }
  {
    FakePlatform fake;
    fake.fail_flush = IoError{32, "BrokenPipe", "Broken pipe"};
    fake.answers.push_back({"y", false, std::nullopt});
    EXPECT_TRUE(std::holds_alternative<IoError>(prompt_line(fake.platform(), "Q? ")));
    EXPECT_EQ(fake.answers.size(), 1u);  // nothing was read
  }
}

}  // namespace
}  // namespace khprune
