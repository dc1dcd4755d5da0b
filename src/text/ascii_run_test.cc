#include "text/ascii_run.h"

#include <gtest/gtest.h>

#include <string>

namespace khprune {
namespace {

// Every form finds the first byte from 0x80 up wherever it falls: in the
// first or a later word, in or after a 128-byte stretch, in the bytes past
// the last whole word; and a second one right after it changes
// nothing.
TEST(AsciiRun, EveryFormFindsTheFirstNonAsciiByteAtEveryPlace) {
  const auto forms = ascii_run_forms();
  ASSERT_FALSE(forms.empty());
  for (const char ender : {'\x80', '\xC2', '\xFF'}) {
    for (const std::size_t length : {0, 1, 7, 8, 9, 15, 16, 17, 63, 64, 65, 127, 128, 129, 300}) {
      for (std::size_t end = 0; end <= length; ++end) {
        std::string text(length, '\x7F');
        for (std::size_t i = 0; i < length; i += 3) {
          text[i] = '\0';
        }
        if (end < length) {
          text[end] = ender;
        }
        SCOPED_TRACE(testing::PrintToString(std::string(1, ender)) + " at " + std::to_string(end) +
                     " of " + std::to_string(length));
        if (end + 1 < length) {
          text[end + 1] = ender;
        }
        EXPECT_EQ(ascii_run(text), end);
        for (std::size_t form = 0; form < forms.size(); ++form) {
          EXPECT_EQ(forms[form](text), end) << "form " << form;
        }
      }
    }
  }
}

}  // namespace
}  // namespace khprune
