/*
 * Checks the known-hosts path for a set, a missing and an empty home directory.
 */
#include "known_hosts/known_hosts_path.h"

#include <gtest/gtest.h>

#include "fake_platform.h"

namespace khprune {
namespace {

TEST(KnownHostsPath, JoinsTheHomeOrFallsBackToTheWorkingDirectory) {
  FakePlatform fake;
  const Platform p = fake.platform();
  EXPECT_EQ(known_hosts_path(p), std::filesystem::path("/home/u") / ".ssh/known_hosts");
  EXPECT_EQ(known_hosts_path(p).filename(), "known_hosts");

  fake.home.reset();
  // native() compares the exact text, separators included, where path equality goes element by
  // element.
  EXPECT_EQ(known_hosts_path(p).native(),
            (std::filesystem::path(".") / ".ssh/known_hosts").native());

  // An empty home must not put a separator in front, which would make the path absolute.
  fake.home = std::filesystem::path("");
  EXPECT_EQ(known_hosts_path(p).native(), std::filesystem::path(".ssh/known_hosts").native());
}

}  // namespace
}  // namespace khprune
