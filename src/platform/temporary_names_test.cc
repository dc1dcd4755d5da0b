/*
 * Checks the shape and variety of temporary names, then the retry loop around them. The loop is
 * driven by a callback that creates no file and only reports taken, refused or success by its call
 * count, so the number of attempts can be compared exactly.
 */
#include "platform/temporary_names.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

namespace khprune {
namespace {

TEST(TemporaryName, IsTheBaseWithSixFreshLettersOrDigits) {
  const std::filesystem::path base = std::filesystem::path("folder") / "known_hosts";
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    const std::filesystem::path name = temporary_name(base);
    EXPECT_EQ(name.parent_path(), base.parent_path());
    EXPECT_TRUE(std::regex_match(name.filename().string(),
                                 std::regex(R"(known_hosts\.khprune-[0-9a-z]{6})")))
        << name.string();
    seen.insert(name.string());
  }
  // At least 46 different names must turn up, so as many as four repeats still pass.
  EXPECT_GT(seen.size(), 45u);  // 36^6 names: a repeat among 50 is all but impossible
}

TEST(WithTemporaryName, TriesAFreshNameOnlyWhileTheNameIsTaken) {
  // The retry loop looks at the kind alone; the code 17 has no influence on it.
  const IoError taken{17, ErrorKind::already_exists, "File exists"};
  const IoError refused{13, ErrorKind::permission_denied, "Permission denied"};
  const struct {
    const char* what;
    int taken_before;  // calls that find their name taken
    bool refused_after;
    int calls;
    bool ok;
  } cases[] = {
      {"the first name is free", 0, false, 1, true},
      {"two names are taken", 2, false, 3, true},
      {"another error ends it at once", 1, true, 2, false},
      {"every name is taken", 1000, false, k_temporary_name_attempts, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::set<std::string> names;
    int calls = 0;
    const Result<int> made =
        with_temporary_name("known_hosts", [&](const std::filesystem::path& name) {
          names.insert(name.string());
          ++calls;
          // With taken_before 2, calls 1 and 2 report a taken name and call 3 gives the value 3.
          // With 1000, the attempt limit ends the loop first.
          if (calls <= c.taken_before) {
            return Result<int>(taken);
          }
          return c.refused_after ? Result<int>(refused) : Result<int>(calls);
        });
    EXPECT_EQ(calls, c.calls);
    EXPECT_EQ(names.size(), static_cast<std::size_t>(calls));  // a fresh name each time
    // Stops the test on a mismatch, because error() below may be read only from a failed result.
    ASSERT_EQ(made.ok(), c.ok);
    if (!c.ok) {
      EXPECT_EQ(made.error().kind,
                c.refused_after ? ErrorKind::permission_denied : ErrorKind::already_exists);
    }
  }
}

}  // namespace
}  // namespace khprune
