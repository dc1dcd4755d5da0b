/*
 * Pins the exact text of describe: an error with a code reads as Os with that code, one from
 * fixed_error as Error without any.
 */
#include "platform/io_error.h"

#include <gtest/gtest.h>

namespace khprune {
namespace {

TEST(Describe, WritesOsAndFixedErrorsWithEscapedMessages) {
  EXPECT_EQ(describe(IoError{13, "PermissionDenied", "Permission denied"}),
            "Os { code: 13, kind: PermissionDenied, message: \"Permission denied\" }");
  EXPECT_EQ(describe(fixed_error("WriteZero", "failed to write whole buffer")),
            "Error { kind: WriteZero, message: \"failed to write whole buffer\" }");
  // Quotes and backslashes each gain a backslash.
  EXPECT_EQ(describe(IoError{5, "Uncategorized", "a \"b\" c\\d"}),
            "Os { code: 5, kind: Uncategorized, message: \"a \\\"b\\\" c\\\\d\" }");
}

}  // namespace
}  // namespace khprune
