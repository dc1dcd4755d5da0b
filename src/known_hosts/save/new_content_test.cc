#include "known_hosts/save/new_content.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "reference_scan.h"

namespace khprune {
namespace {

// The file as the walk leaves it when it writes over `now` from the first
// byte that changes, `scanned` having been taken of `then`: the new bytes,
// or the walk's error.
Result<std::string> rewritten(const std::string& then, const std::string& now,
                              std::size_t read_limit = SIZE_MAX) {
  const ScannedFile scanned = scan_lines(read_from_memory(then), {"gone"}, {}).value();
  const std::uint64_t start = scanned.matches.empty()
                                  ? scanned.first_change
                                  : std::min(scanned.first_change, scanned.matches.front().offset);
  std::string file = now;
  const WriteAt write_at = [&](std::uint64_t offset, std::string_view data) {
    file.resize(std::max<std::size_t>(file.size(), offset + data.size()));
    std::copy(data.begin(), data.end(), file.begin() + static_cast<std::ptrdiff_t>(offset));
    return WriteResult{data.size(), {}};
  };
  Progress progress{start};
  // The walk reads what it writes over, as it does in place.
  const ReadAt read_at = [&](std::uint64_t offset, std::span<char> into) {
    return read_from_memory(file, read_limit)(offset, into);
  };
  if (Result<> done =
          write_new_content(read_at, write_at, scanned, scanned.matches, start, progress);
      !done.ok()) {
    return std::move(done).error();
  }
  file.resize(progress.end);
  return file;
}

TEST(WriteNewContent, DropsTheListedLinesAndTrimsTheRest) {
  const struct {
    std::string before;
    std::string after;
  } cases[] = {
      {"a k\ngone k\nb k\n", "a k\nb k\n"},
      {"a k\r\ngone k\n b k \n", "a k\nb k\n"},
      {"gone k\n", "\n"},  // a lone line feed when nothing is kept
      {"gone k\ngone x\n", "\n"},
      {"a k\ngone k", "a k\n"},
      {"a k\nb k", "a k\nb k\n"},    // the last line gets its line feed
      {"\n\ngone k\n\n", "\n\n\n"},  // blank lines are kept
      {"a k\n\xE3\x80\x80"
       "b k\xC2\xA0\ngone\n",
       "a k\nb k\n"},
      // Bytes that are not UTF-8 are kept as they are; only the ends are
      // trimmed, and such a byte is never white space.
      {"# caf\xE9\ngone k\nb k\n", "# caf\xE9\nb k\n"},
      {"a k caf\xE9\r\n\t\xE9\xC2\xA0\ngone k\xE9\n", "a k caf\xE9\n\xE9\n"},
      {"gone k\nb k \xE3\x80", "b k \xE3\x80\n"},  // cut short at the end
  };
  for (const auto& c : cases) {
    for (const std::size_t limit : {std::size_t{1}, std::size_t{5}, SIZE_MAX}) {
      SCOPED_TRACE(testing::PrintToString(c.before) + " read " + std::to_string(limit) +
                   " at a time");
      const Result<std::string> after = rewritten(c.before, c.before, limit);
      ASSERT_TRUE(after.ok()) << describe(after.error());
      EXPECT_EQ(after.value(), c.after);
    }
  }
}

// What another program wrote since the scan stops the walk: no line goes
// that is not the very line that was listed.
TEST(WriteNewContent, StopsWhereTheFileIsNoLongerTheOneScanned) {
  const struct {
    const char* what;
    std::string now;
  } cases[] = {
      {"the listed line names another host", "a k\ngona k\n b\n"},
      {"a byte inserted before the listed line", "a kk\ngone k\n b\n"},
      {"the file cut before the listed line", "a k\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Result<std::string> after = rewritten("a k\ngone k\n b\n", c.now);
    ASSERT_FALSE(after.ok());
    EXPECT_EQ(describe(after.error()), describe(changed_since_read()));
  }
}

}  // namespace
}  // namespace khprune
