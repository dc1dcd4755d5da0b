/*
 * Tests the choice, order and merging of searched files against a fake platform, so no real file
 * or ssh is touched. Each test fills the fake's files, shapes the options and ssh's view, runs the
 * search through the fixture and compares one line of text per result. That line holds the path,
 * the flags and the match count, so one comparison checks them together. What reaches standard
 * error, and the remark built from the results, are checked where they matter.
 */
#include "main/search.h"

#include <gtest/gtest.h>

#include "fake_platform.h"

namespace khprune {
namespace {

namespace fs = std::filesystem;

// Paths as the platform makes them below the fake's home, /home/u.
std::string in_home(const std::string& relative) {
  return (fs::path("/home/u") / relative).string();
}
const std::string k_home_file = in_home(".ssh/known_hosts");
const std::string k_lab = in_home(".ssh/lab");

// The search target is the literal "sigma", so a file line counts as a match when it names that
// host; "beta k" is there to be passed over.
struct SearchFixture {
  FakePlatform fake;
  Options options;
  SshView view;

  SearchFixture() {
    options.target = "sigma";
    view.hostname = "sigma";
  }

  // Takes the view as an argument, not from the fixture, so that a test can also pass none, as
  // when ssh gave no answer.
  std::vector<SearchedFile> search(const std::optional<SshView>& asked) {
    Result<std::vector<SearchedFile>> found =
        search_known_hosts(fake.platform(), fake.console(), options, asked, {"sigma"});
    // ASSERT_TRUE would need a function returning void, so a failed search is recorded here and an
    // empty list stands in for its results.
    EXPECT_TRUE(found.ok());
    return found.ok() ? std::move(found).value() : std::vector<SearchedFile>{};
  }
};

std::vector<std::string> paths_of(const std::vector<SearchedFile>& files) {
  std::vector<std::string> paths;
  for (const SearchedFile& file : files) {
    paths.push_back(file.path.string() + (file.home ? " (home)" : "") +
                    (file.left_alone ? " (left alone)" : "") + ": " +
                    std::to_string(file.scanned.matches.size()));
  }
  return paths;
}

TEST(SearchKnownHosts, ReadsEveryFileSshNamesThatIsThereInItsOrderOnce) {
  SearchFixture f;
  f.fake.files[k_home_file] = "sigma k\n";
  f.fake.files[k_lab] = "sigma k\nbeta k\n";
  f.fake.files["/etc/ssh/ssh_known_hosts"] = "sigma k\n";
  f.fake.read_only = {"/etc/ssh/ssh_known_hosts"};
  // Six names in both lists give three results: the ".." spelling is the home file, the last user
  // file repeats k_lab, and both known_hosts2 files are absent.
  f.view.user_files = {k_lab, "/home/u/.ssh/../.ssh/known_hosts", "/home/u/.ssh/known_hosts2",
                       "/home/u/.ssh/lab"};
  f.view.global_files = {"/etc/ssh/ssh_known_hosts", "/etc/ssh/ssh_known_hosts2"};
  EXPECT_EQ(paths_of(f.search(f.view)),
            (std::vector<std::string>{k_lab + ": 1", k_home_file + " (home): 1",
                                      "/etc/ssh/ssh_known_hosts (left alone): 1"}));
  // The files that are not there are passed over without a word.
  EXPECT_EQ(f.fake.err, "");
}

// ssh writes GlobalKnownHostsFile as configured, "~" and all.
TEST(SearchKnownHosts, AFileUnderTheHomeFolderAsWrittenIsFound) {
  SearchFixture f;
  f.fake.files[in_home(".ssh/global")] = "sigma k\n";
  f.view.global_files = {"~/.ssh/global"};
  EXPECT_EQ(paths_of(f.search(f.view)), std::vector<std::string>{in_home(".ssh/global") + ": 1"});
}

TEST(SearchKnownHosts, AFileNamedTwiceThroughALinkIsOneFileTheHomeOneWhereItIsThat) {
  SearchFixture f;
  f.fake.files[k_home_file] = "sigma k\n";
  f.fake.files["/home/u/kh-link"] = "sigma k\n";
  // The two paths are spelled differently, so only the comparison of stamps can merge them. The
  // link is scanned first and the home entry then replaces it.
  f.fake.other_names["/home/u/kh-link"] = k_home_file;
  f.view.user_files = {"/home/u/kh-link", k_home_file};
  EXPECT_EQ(paths_of(f.search(f.view)), std::vector<std::string>{k_home_file + " (home): 1"});
}

TEST(SearchKnownHosts, WithoutSshOrWithStrictOnlyTheHomeFolderFileAsAlways) {
  for (const bool strict : {false, true}) {
    SearchFixture f;
    f.options.strict = strict;
    f.fake.files[k_lab] = "sigma k\n";
    f.view.user_files = {k_lab};
    // The strict round passes a view, to show that it is disregarded; the other round passes none.
    // k_lab exists in both and must not turn up.
    const std::vector<SearchedFile> files = f.search(strict ? std::optional(f.view) : std::nullopt);
    EXPECT_EQ(paths_of(files), std::vector<std::string>{k_home_file + " (home): 0"});
    // The home file was not created, yet it is scanned and its absence reported, unlike a missing
    // file from ssh's list.
    EXPECT_EQ(f.fake.err, "Failed to read known_hosts file.\n");
    EXPECT_EQ(searched_remark(f.fake.platform(), files), "");
  }
}

TEST(SearchKnownHosts, WithMinusFOnlyThatFileWhateverSshReads) {
  SearchFixture f;
  f.options.file = "/srv/kh";
  f.fake.files["/srv/kh"] = "sigma k\n";
  f.fake.files[k_home_file] = "sigma k\n";
  f.fake.read_only = {"/srv/kh"};  // named by the user: a save fails as it would
  f.view.user_files = {k_home_file};
  const std::vector<SearchedFile> files = f.search(f.view);
  EXPECT_EQ(paths_of(files), std::vector<std::string>{"/srv/kh: 1"});
  EXPECT_EQ(searched_remark(f.fake.platform(), files), "Files searched: /srv/kh\n");
  // Naming the home file with -f still marks it as home, since that flag comes from comparing
  // paths and not from how the file was chosen.
  f.options.file = k_home_file;
  EXPECT_EQ(paths_of(f.search(f.view)), std::vector<std::string>{k_home_file + " (home): 1"});
}

TEST(SearchKnownHosts, AFileOfSshsListThatCannotBeReadIsNamed) {
  SearchFixture f;
  f.fake.files[k_lab] = "sigma k\n";
  // The file exists but cannot be opened. That does not fail the search: the entry stays in the
  // results, so the remark still names it.
  f.fake.unopenable = {k_lab};
  f.view.user_files = {k_lab};
  const std::vector<SearchedFile> files = f.search(f.view);
  EXPECT_EQ(f.fake.err, "Failed to read " + k_lab + ".\n");
  EXPECT_EQ(searched_remark(f.fake.platform(), files), "Files searched: " + k_lab + "\n");
  // When ssh's list has no existing file, the home file is not put in its place, and the result is
  // empty.
  SearchFixture none;
  none.view.user_files = {"/home/u/.ssh/missing"};
  EXPECT_EQ(searched_remark(none.fake.platform(), none.search(none.view)),
            "Files searched: none (ssh reads no known-hosts file that is there)\n");
}

}  // namespace
}  // namespace khprune
