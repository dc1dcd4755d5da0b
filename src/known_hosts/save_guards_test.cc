#include "known_hosts/save_guards.h"

#include <gtest/gtest.h>

namespace khprune {
namespace {

// Each field of the stamp counts, and an unknown stamp is never "the same";
// only the change time may differ after a link.
TEST(SaveGuards, CompareEveryFieldOfTheStampAndTrustNoUnknownOne) {
  // Five distinct values, none of them 9, so a 9 in a case below changes exactly one field.
  const FileStamp then{1, 2, 3, 4, 5};
  const struct {
    const char* what;
    std::optional<FileStamp> now;
    bool unchanged;
    bool but_change_time;
  } cases[] = {
      {"the same", then, true, true},
      {"another volume", FileStamp{9, 2, 3, 4, 5}, false, false},
      {"another file", FileStamp{1, 9, 3, 4, 5}, false, false},
      {"another size", FileStamp{1, 2, 9, 4, 5}, false, false},
      {"another modification time", FileStamp{1, 2, 3, 9, 5}, false, false},
      {"another change time", FileStamp{1, 2, 3, 4, 9}, false, true},
      {"unknown", std::nullopt, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(is_unchanged(c.now, then), c.unchanged);
    EXPECT_EQ(same_but_change_time(c.now, then), c.but_change_time);
  }
  // The table leaves only `now` unknown; here the earlier stamp is.
  EXPECT_FALSE(is_unchanged(then, std::nullopt));
  EXPECT_FALSE(same_but_change_time(then, std::nullopt));
}

}  // namespace
}  // namespace khprune
