#include "known_hosts/save/block_output.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace khprune {
namespace {

// A file in memory that records every write, and a reader of another that
// returns at most `read_limit` bytes a call.
struct Files {
  explicit Files(std::string old) : old_bytes(std::move(old)) {}
  std::string old_bytes;
  std::string written;
  std::vector<std::pair<std::uint64_t, std::size_t>> writes;  // (offset, length)
  std::size_t read_limit = SIZE_MAX;
  bool fail_writes = false;

  WriteAt write_at() {
    return [this](std::uint64_t offset, std::string_view data) {
      writes.emplace_back(offset, data.size());
      if (fail_writes) {
        return WriteResult{0, IoError{28, ErrorKind::storage_full, "No space left on device"}};
      }
      if (written.size() < offset + data.size()) {
        written.resize(offset + data.size(), '\0');
      }
      written.replace(offset, data.size(), data);
      return WriteResult{data.size(), {}};
    };
  }
  ReadAt read_at() {
    return [this](std::uint64_t offset, std::span<char> into) -> Result<std::size_t> {
      if (offset >= old_bytes.size()) {
        return std::size_t{0};
      }
      const std::size_t n = std::min({into.size(), read_limit, old_bytes.size() - offset});
      std::copy_n(old_bytes.data() + offset, n, into.data());
      return n;
    };
  }
};

// Spans of an old file and made bytes, in any sizes and reads of any
// length: the new file is their concatenation, and every write starts at a
// multiple of the block and takes whole blocks, but for the last.
TEST(BlockOutput, WritesWholeAlignedBlocksWhateverTheSpansAndReads) {
  std::string old_bytes(8 * k_output_bytes + 12345, '\0');
  for (std::size_t i = 0; i < old_bytes.size(); ++i) {
    old_bytes[i] = static_cast<char>('a' + i % 23);
  }
  for (const std::size_t read_limit : {std::size_t{1000}, k_output_block + 1, SIZE_MAX}) {
    SCOPED_TRACE(read_limit);
    Files files(old_bytes);
    files.read_limit = read_limit;
    const std::uint64_t start = 2 * k_output_block;
    files.written = old_bytes.substr(0, start);  // as copied before, at the same offsets
    const WriteAt write_at = files.write_at();
    BlockOutput out(write_at, start);
    std::string expected = old_bytes.substr(0, start);
    const auto copy = [&](std::uint64_t from, std::uint64_t length) {
      ASSERT_TRUE(out.copy(files.read_at(), from, length).ok());
      expected += old_bytes.substr(from, length);
    };
    copy(start + 7, 190);  // a removed line of 7 bytes before it
    ASSERT_TRUE(out.append("made\n").ok());
    expected += "made\n";
    copy(start + 400, 3 * k_output_bytes);  // longer than a write
    copy(start + 400 + 3 * k_output_bytes + 9, 0);
    copy(start + 400 + 3 * k_output_bytes + 9, 70000);
    EXPECT_EQ(out.end(), expected.size());
    ASSERT_TRUE(out.finish().ok());
    EXPECT_EQ(files.written, expected);
    ASSERT_FALSE(files.writes.empty());
    for (std::size_t i = 0; i < files.writes.size(); ++i) {
      const auto [offset, length] = files.writes[i];
      EXPECT_EQ(offset % k_output_block, 0u) << i;
      if (i + 1 < files.writes.size()) {
        EXPECT_EQ(length % k_output_block, 0u) << i;
      }
    }
  }
}

// A file that ends before the span, and a write that fails, are the errors.
TEST(BlockOutput, AFileThatEndsEarlyAndAFailedWriteAreTheErrors) {
  Files short_file("abc\n");
  const WriteAt write_at = short_file.write_at();
  BlockOutput out(write_at, 0);
  const Result<> early = out.copy(short_file.read_at(), 0, 10);
  ASSERT_FALSE(early.ok());
  EXPECT_EQ(describe(early.error()), describe(copy_ended_early()));

  Files full(std::string(2 * k_output_bytes, 'x'));
  full.fail_writes = true;
  const WriteAt failing = full.write_at();
  BlockOutput refused(failing, 0);
  const Result<> failed = refused.copy(full.read_at(), 0, 2 * k_output_bytes);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().kind, ErrorKind::storage_full);
  EXPECT_EQ(full.writes.size(), 1u);  // stopped at the first
}

}  // namespace
}  // namespace khprune
