/*
 * Checks the finished list of texts that targets_for builds from a target and an optional ssh
 * view. Name lookups are scripted through the fake's forward and reverse tables, and the tests
 * also read which hosts were looked up and what was remarked. Whole lists are compared in most
 * places, so sorting and the removal of duplicates are covered along with the contents.
 */
#include "targets/run_targets.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "fake_platform.h"

namespace khprune {
namespace {

// The defaults describe a host on port 22 without an alias, the case in which a view adds no
// bracketed forms.
SshView view_of(std::string hostname, std::uint32_t port = 22,
                std::optional<std::string> alias = std::nullopt) {
  SshView view;
  view.hostname = std::move(hostname);
  view.port = port;
  view.host_key_alias = std::move(alias);
  return view;
}

bool holds(const TargetList& list, const std::string& text) {
  return std::find(list.begin(), list.end(), text) != list.end();
}

// Without ssh, a plain target is expanded as it always was.
TEST(TargetsFor, APlainTargetWithoutSshIsTheExpansionAsBefore) {
  FakePlatform fake;
  // Host and target are both "Alpha", so adding them to the expansion changes nothing once
  // duplicates are dropped.
  fake.forward["Alpha"] = {ipv4(192, 0, 2, 7)};
  fake.reverse = {{ipv4(192, 0, 2, 7), "alpha.lab.test"}};
  EXPECT_EQ(targets_for(fake.platform(), fake.console(), "Alpha", std::nullopt),
            with_lower_case_spellings(expand_target(fake.platform(), fake.console(), "Alpha")));
}

// "lab-sigma" comes from the alias and "web" from the target itself; neither is looked up, as the
// recorded lookups show. Only the view's host name is expanded, which gives the address and the
// short "sigma".
TEST(TargetsFor, AnAliasFindsWhatSshChecksWithoutARemarkAboutTheAlias) {
  FakePlatform fake;
  fake.forward["sigma.lab.test"] = {ipv4(192, 0, 2, 50)};
  fake.reverse = {{ipv4(192, 0, 2, 50), "sigma.lab.test"}};
  const TargetList list = targets_for(fake.platform(), fake.console(), "web",
                                      view_of("sigma.lab.test", 22, "lab-sigma"));
  EXPECT_EQ(list, (TargetList{"192.0.2.50", "lab-sigma", "sigma", "sigma.lab.test", "web"}));
  EXPECT_EQ(fake.resolved, (std::vector<std::string>{"sigma.lab.test"}));
  EXPECT_EQ(fake.err, "");
}

// The port comes from the view and was not typed, so the plain forms stay beside the bracketed
// ones. In the sorted list '[' falls after the digits and before the lower-case letters.
TEST(TargetsFor, APortOtherThan22AddsTheFormsSshStoresThere) {
  FakePlatform fake;
  fake.forward["delta.lab.test"] = {ipv4(198, 51, 100, 30)};
  const TargetList list = targets_for(fake.platform(), fake.console(), "delta.lab.test",
                                      view_of("delta.lab.test", 2222));
  EXPECT_EQ(list, (TargetList{"198.51.100.30", "[198.51.100.30]:2222", "[delta.lab.test]:2222",
                              "delta.lab.test"}));
}

// A port the user typed is the one meant: only the lines stored there.
TEST(TargetsFor, ATypedPortFindsOnlyItsFormsWithOrWithoutSsh) {
  // The typed port clears the plain forms. The target is appended afterwards, but it equals the
  // bracketed host and is dropped as a duplicate, which leaves two texts.
  const TargetList want{"[198.51.100.31]:2222", "[omega.lab.test]:2222"};
  for (const bool with_ssh : {false, true}) {
    SCOPED_TRACE(with_ssh);
    FakePlatform fake;
    fake.forward["omega.lab.test"] = {ipv4(198, 51, 100, 31)};
    const std::optional<SshView> view =
        with_ssh ? std::optional(view_of("omega.lab.test", 2222)) : std::nullopt;
    EXPECT_EQ(targets_for(fake.platform(), fake.console(), "[omega.lab.test]:2222", view), want);
    EXPECT_EQ(fake.resolved, (std::vector<std::string>{"omega.lab.test"}));
  }
  // With a typed port 22 the bracketing step is skipped, so the bare names stay; "[omega]:22" is
  // present only because the target itself is appended.
  FakePlatform on22;
  on22.forward["omega"] = {ipv4(198, 51, 100, 31)};
  EXPECT_EQ(targets_for(on22.platform(), on22.console(), "[omega]:22", std::nullopt),
            (TargetList{"198.51.100.31", "[omega]:22", "omega"}));
}

// The lookup uses "sigma", while the full "root@sigma" still joins the list as the typed target.
TEST(TargetsFor, UserAtHostIsTakenApartWithoutSsh) {
  FakePlatform fake;
  fake.forward["sigma"] = {ipv4(192, 0, 2, 50)};
  const TargetList list = targets_for(fake.platform(), fake.console(), "root@sigma", std::nullopt);
  EXPECT_EQ(list, (TargetList{"192.0.2.50", "root@sigma", "sigma"}));
  EXPECT_EQ(fake.err, "");
}

// The remark names the host looked up, or the target as typed where ssh
// only lowered its letters.
TEST(TargetsFor, AFailedLookupNamesTheHostLookedUp) {
  // The fakes know no addresses, so each lookup fails. "Nosuch" and "nosuch" differ only in case,
  // so the typed spelling is shown; "web" differs from its host name, so the latter is shown.
  const struct {
    std::string target;
    std::optional<SshView> view;
    std::string remark;
  } cases[] = {
      {"Nosuch", view_of("nosuch"), "Failed to resolve 'Nosuch'\n"},
      {"web", view_of("sigma.lab.test"), "Failed to resolve 'sigma.lab.test'\n"},
      {"root@nosuch", std::nullopt, "Failed to resolve 'nosuch'\n"},
      {"[nosuch]:2222", std::nullopt, "Failed to resolve 'nosuch'\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    FakePlatform fake;
    const TargetList list = targets_for(fake.platform(), fake.console(), c.target, c.view);
    EXPECT_EQ(fake.err, c.remark);
    // A failed lookup must not lose the target as typed.
    EXPECT_TRUE(holds(list, c.target));
  }
}

}  // namespace
}  // namespace khprune
