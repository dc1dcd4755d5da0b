/*
 * Pins the exact text of describe, with and without a system code, and the trimming done by
 * system_error. The expected strings are compared whole, so a change to a printed kind name or to
 * the escaping shows up here.
 */
#include "result/io_error.h"

#include <gtest/gtest.h>

namespace khprune {
namespace {

TEST(Describe, WritesOsAndFixedErrorsWithEscapedMessages) {
  EXPECT_EQ(describe(IoError{13, ErrorKind::permission_denied, "Permission denied"}),
            "Os { code: 13, kind: PermissionDenied, message: \"Permission denied\" }");
  EXPECT_EQ(describe(fixed_error(ErrorKind::write_zero, "failed to write whole buffer")),
            "Error { kind: WriteZero, message: \"failed to write whole buffer\" }");
  // Covers both escaped characters at once: each inner quote and the single backslash gain a
  // backslash in front.
  EXPECT_EQ(describe(IoError{5, ErrorKind::uncategorized, "a \"b\" c\\d"}),
            "Os { code: 5, kind: Uncategorized, message: \"a \\\"b\\\" c\\\\d\" }");
}

TEST(SystemError, CutsTrailingWhiteSpaceOfAnyKind) {
  const struct {
    std::string raw;
    std::string kept;
  } cases[] = {
      {"Access denied.\r\n", "Access denied."},     {"Disk full. \t", "Disk full."},
      {"No space\xC2\xA0\xE3\x80\x80", "No space"},  // U+00A0, U+3000
      {"  kept in front", "  kept in front"},       {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw);
    // The third case loses five bytes, one two-byte and one three-byte character, which trimming
    // of ASCII space alone would leave in place. The fourth shows that leading space survives.
    EXPECT_EQ(system_error(1, ErrorKind::uncategorized, c.raw).message, c.kept);
  }
}

}  // namespace
}  // namespace khprune
