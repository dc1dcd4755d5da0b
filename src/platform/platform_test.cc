// The real platform against a temporary directory.
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "targets/ip_text.h"

namespace khprune {
namespace {

namespace fs = std::filesystem;

struct RealPlatform : testing::Test {
  Platform p = real_platform();
  fs::path dir;

  void SetUp() override {
    std::random_device seed;
    dir = fs::temp_directory_path() / ("khprune-test-" + std::to_string(seed()));
    fs::create_directories(dir);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(dir, ignored);
  }
  void put(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  }
  std::string get(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

TEST_F(RealPlatform, ReadsWholeFilesAndRefusesDirectoriesAndMissingOnes) {
  const std::string bytes = std::string("a\r\nb\0c\n", 7) + std::string(200000, 'x');
  put(dir / "f", bytes);
  const auto loaded = p.read_file(dir / "f");
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->text(), bytes);
  EXPECT_EQ(loaded->stamp.size, bytes.size());
  EXPECT_EQ(p.file_stamp(dir / "f"), loaded->stamp);
  EXPECT_FALSE(p.read_file(dir / "missing"));
  EXPECT_FALSE(p.read_file(dir));
}

TEST_F(RealPlatform, ReadsFilesLargerThanTheirReportedSize) {
  // procfs reports size 0 for files that hold text, so the read must grow
  // its buffer.
  const fs::path proc_file = "/proc/self/mountinfo";
  if (!fs::exists(proc_file)) {
    GTEST_SKIP() << "no procfs here";
  }
  const auto loaded = p.read_file(proc_file);
  ASSERT_TRUE(loaded);
  EXPECT_GT(loaded->size, 1u);
  EXPECT_NE(loaded->text().find(" / "), std::string_view::npos);
}

TEST_F(RealPlatform, ExistsForFilesAndDirectories) {
  put(dir / "f", "x");
  fs::create_directory(dir / "d");
  EXPECT_TRUE(p.exists(dir / "f"));
  EXPECT_TRUE(p.exists(dir / "d"));
  EXPECT_FALSE(p.exists(dir / "none"));
}

TEST_F(RealPlatform, CopiesBytesAndFailsWithoutLeavingAFile) {
  put(dir / "f", "a k\r\n \n");
  EXPECT_FALSE(p.copy_file(dir / "f", dir / "f.old"));
  EXPECT_EQ(get(dir / "f.old"), "a k\r\n \n");
  const auto error = p.copy_file(dir / "missing", dir / "g.old");
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind, "NotFound");
  EXPECT_TRUE(error->code);
  EXPECT_FALSE(fs::exists(dir / "g.old"));
}

TEST_F(RealPlatform, RewritesInPlaceKeepingTheFile) {
  put(dir / "f", "one\ntwo\nthree\n");
  const auto before = p.file_stamp(dir / "f");
  const std::string_view pieces[] = {"o", "ne", "\n"};
  EXPECT_FALSE(p.rewrite_file(dir / "f", pieces, "one\ntwo\nthree\n"));
  EXPECT_EQ(get(dir / "f"), "one\n");
  const auto after = p.file_stamp(dir / "f");
  ASSERT_TRUE(before && after);
  EXPECT_EQ(after->index, before->index);
  EXPECT_EQ(after->volume, before->volume);
  EXPECT_NE(after->size, before->size);
}

TEST_F(RealPlatform, ReportsAMissingFolderWithTheSystemText) {
  const std::string_view pieces[] = {"x\n"};
  const auto error = p.rewrite_file(dir / "no" / "f", pieces, "");
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind, "NotFound");
  EXPECT_FALSE(error->message.empty());
  EXPECT_NE(error->message.back(), '\n');
}

TEST_F(RealPlatform, ShowsPathsAsUtf8) {
  EXPECT_EQ(p.display_path(fs::path(u8"d\u00e9j\u00e0")), "d\xC3\xA9j\xC3\xA0");
}

}  // namespace
}  // namespace khprune
