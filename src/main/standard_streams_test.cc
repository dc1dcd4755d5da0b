#include "main/standard_streams.h"

#include <gtest/gtest.h>

#include "fake_platform.h"

namespace khprune {
namespace {

using Writes = std::vector<std::pair<Stream, std::string>>;

TEST(StandardStreams, OutputWaitsForAFlushOrAFullBufferAndKeepsItsOrderWithErrors) {
  FakePlatform fake;
  const Platform p = with_standard_streams(fake.platform());
  p.write_out("one ");
  p.write_out("two\n");
  EXPECT_TRUE(fake.stream_writes.empty());
  p.write_err("oops\n");  // what was written before it comes first
  p.write_out("three\n");
  ASSERT_TRUE(p.flush_out().ok());
  EXPECT_EQ(
      fake.stream_writes,
      (Writes{{Stream::out, "one two\n"}, {Stream::err, "oops\n"}, {Stream::out, "three\n"}}));
  fake.stream_writes.clear();
  p.write_out(std::string(k_output_buffer_bytes - 1, 'a'));
  EXPECT_TRUE(fake.stream_writes.empty());
  p.write_out("b");
  ASSERT_EQ(fake.stream_writes.size(), 1u);
  EXPECT_EQ(fake.stream_writes[0].second.size(), k_output_buffer_bytes);
  ASSERT_TRUE(p.flush_out().ok());
  EXPECT_EQ(fake.stream_writes.size(), 1u);  // nothing left to write
}

TEST(StandardStreams, AfterAFailedWriteOutputIsDroppedAndTheFirstFailureReported) {
  FakePlatform fake;
  const Platform p = with_standard_streams(fake.platform());
  fake.fail_stream_out = IoError{28, ErrorKind::storage_full, "No space left on device"};
  p.write_out("lost\n");
  const Result<> first = p.flush_out();
  ASSERT_FALSE(first.ok());
  EXPECT_EQ(first.error().code, 28);
  fake.fail_stream_out = IoError{32, ErrorKind::broken_pipe, "Broken pipe"};
  p.write_out("dropped\n");
  p.write_err("still told\n");
  const Result<> later = p.flush_out();
  ASSERT_FALSE(later.ok());
  EXPECT_EQ(later.error().code, 28);
  EXPECT_EQ(fake.stream_writes, (Writes{{Stream::err, "still told\n"}}));
}

TEST(StandardStreams, ReadsAnswersLineByLineUpToTheLimit) {
  struct Case {
    std::string input;
    std::vector<AnswerLine> lines;  // then the end of input
  };
  const std::string longest(k_max_answer_bytes - 1, 'x');
  const std::string too_long(k_max_answer_bytes, 'y');
  const std::vector<Case> cases = {
      {"y\nno\n", {{"y"}, {"no"}}},
      {"last without a feed", {{"last without a feed"}}},
      {"\n\n", {{""}, {""}}},
      {"", {}},
      {longest + "\n", {{longest}}},
      // Cut off at the limit and marked too long; reading goes on after
      // what was taken, so the next read gives the rest of that line.
      {too_long + "z\n", {{too_long, false, true}, {"z"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input.substr(0, 40));
    FakePlatform fake;
    fake.input = c.input;
    const Platform p = with_standard_streams(fake.platform());
    for (const AnswerLine& expected : c.lines) {
      const Result<AnswerLine> read = p.read_line();
      ASSERT_TRUE(read.ok());
      EXPECT_EQ(read.value().line, expected.line);
      EXPECT_FALSE(read.value().end_of_input);
      EXPECT_EQ(read.value().too_long, expected.too_long);
    }
    const Result<AnswerLine> end = p.read_line();
    ASSERT_TRUE(end.ok());
    EXPECT_TRUE(end.value().end_of_input);
  }
}

TEST(StandardStreams, AFailedReadIsTheError) {
  FakePlatform fake;
  fake.fail_input = IoError{5, ErrorKind::uncategorized, "Input/output error"};
  const Result<AnswerLine> read = with_standard_streams(fake.platform()).read_line();
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().code, 5);
}

}  // namespace
}  // namespace khprune
