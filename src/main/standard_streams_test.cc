/*
 * Checks the console built by standard_console against a FakePlatform that records each stream
 * write and supplies the input. The output cases look at when buffered text reaches the platform,
 * in what order, and which failure is kept. The reading cases look at how input is cut into
 * answers and how its end, an overlong line and a failed read are told apart.
 */
#include "main/standard_streams.h"

#include <gtest/gtest.h>

#include "fake_platform.h"

namespace khprune {
namespace {

using Writes = std::vector<std::pair<Stream, std::string>>;

TEST(StandardConsole, OutputWaitsForAFlushOrAFullBufferAndKeepsItsOrderWithErrors) {
  FakePlatform fake;
  const Console console = standard_console(fake.platform());
  console.write_out("one ");
  console.write_out("two\n");
  EXPECT_TRUE(fake.stream_writes.empty());
  console.write_err("oops\n");  // what was written before it comes first
  console.write_out("three\n");
  ASSERT_TRUE(console.flush_out().ok());
  EXPECT_EQ(
      fake.stream_writes,
      (Writes{{Stream::out, "one two\n"}, {Stream::err, "oops\n"}, {Stream::out, "three\n"}}));
  fake.stream_writes.clear();
  // One byte short of the limit still waits; the next byte makes the size equal to it, and the
  // whole buffer goes out as one write.
  console.write_out(std::string(k_output_buffer_bytes - 1, 'a'));
  EXPECT_TRUE(fake.stream_writes.empty());
  console.write_out("b");
  ASSERT_EQ(fake.stream_writes.size(), 1u);
  EXPECT_EQ(fake.stream_writes[0].second.size(), k_output_buffer_bytes);
  ASSERT_TRUE(console.flush_out().ok());
  EXPECT_EQ(fake.stream_writes.size(), 1u);  // nothing left to write
}

TEST(StandardConsole, AfterAFailedWriteOutputIsDroppedAndTheFirstFailureReported) {
  FakePlatform fake;
  const Console console = standard_console(fake.platform());
  fake.fail_stream_out = IoError{28, ErrorKind::storage_full, "No space left on device"};
  console.write_out("lost\n");
  const Result<> first = console.flush_out();
  ASSERT_FALSE(first.ok());
  EXPECT_EQ(first.error().code, 28);
  // A second write attempt would now give code 32, so the 28 expected below shows that the first
  // failure is kept and nothing more is sent to standard output.
  fake.fail_stream_out = IoError{32, ErrorKind::broken_pipe, "Broken pipe"};
  console.write_out("dropped\n");
  console.write_err("still told\n");
  const Result<> later = console.flush_out();
  ASSERT_FALSE(later.ok());
  EXPECT_EQ(later.error().code, 28);
  EXPECT_EQ(fake.stream_writes, (Writes{{Stream::err, "still told\n"}}));
}

TEST(StandardConsole, ReadsAnswersLineByLineUpToTheLimit) {
  struct Case {
    std::string input;
    std::vector<AnswerLine> lines;  // then the end of input
  };
  // With its line feed this fills the limit exactly and is still a complete answer, since the feed
  // is looked for before the length.
  const std::string longest(k_max_answer_bytes - 1, 'x');
  // Here the limit is used up before any line feed is seen, which is what marks an answer as too
  // long.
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
    const Console console = standard_console(fake.platform());
    for (const AnswerLine& expected : c.lines) {
      const Result<AnswerLine> read = console.read_line();
      ASSERT_TRUE(read.ok());
      EXPECT_EQ(read.value().line, expected.line);
      EXPECT_FALSE(read.value().end_of_input);
      EXPECT_EQ(read.value().too_long, expected.too_long);
    }
    // The end of input is a successful read with its flag set, not an error.
    const Result<AnswerLine> end = console.read_line();
    ASSERT_TRUE(end.ok());
    EXPECT_TRUE(end.value().end_of_input);
  }
}

TEST(StandardConsole, AFailedReadIsTheError) {
  FakePlatform fake;
  fake.fail_input = IoError{5, ErrorKind::uncategorized, "Input/output error"};
  const Result<AnswerLine> read = standard_console(fake.platform()).read_line();
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().code, 5);
}

}  // namespace
}  // namespace khprune
