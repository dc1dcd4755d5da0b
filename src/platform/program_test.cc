// The real platform's program runner and PATH lookup, with the tests'
// stand-in for ssh (each test copies it into a folder of its own, where it
// keeps its answer and the log of its arguments).
#include <cstdlib>
#include <fstream>
#include <random>

#include <gtest/gtest.h>

#include "platform/platform.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace khprune {
namespace {

namespace fs = std::filesystem;

// The stand-in writes text as a program of its system does.
#ifdef _WIN32
const std::string k_line_end = "\r\n";
const char* k_exe = "ssh.exe";
void set_path(const fs::path& value) { ::SetEnvironmentVariableW(L"PATH", value.c_str()); }
std::string list_separator() { return ";"; }
#else
const std::string k_line_end = "\n";
const char* k_exe = "ssh";
void set_path(const fs::path& value) { ::setenv("PATH", value.c_str(), 1); }
std::string list_separator() { return ":"; }
#endif

struct Programs : testing::Test {
  Platform p = real_platform();
  fs::path dir;
  fs::path ssh;
  fs::path old_cwd = fs::current_path();
  std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";

  void SetUp() override {
    std::random_device seed;
    dir = fs::temp_directory_path() / ("khprune-programs-" + std::to_string(seed()));
    fs::create_directories(dir / "bin");
    ssh = dir / "bin" / k_exe;
    fs::copy_file(KHPRUNE_STAND_IN_SSH, ssh);
  }
  void TearDown() override {
    fs::current_path(old_cwd);
    set_path(fs::path(old_path));
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }
  void answer(const std::string& text) {
    std::ofstream(dir / "bin" / "ssh-answer", std::ios::binary) << text;
  }
  std::string logged_arguments() {
    std::ifstream in(dir / "bin" / "ssh-args", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  Result<ProgramRun> run(std::vector<std::string> args, std::size_t max_output = 64 * 1024,
                         std::chrono::milliseconds max_time = std::chrono::seconds(20)) {
    return p.run_program(ssh, args, ProgramBounds{max_output, max_time});
  }
};

TEST_F(Programs, GivesTheStatusBothStreamsAndEachArgumentWhole) {
  answer("status 3\nhostname a\nerr:a complaint\n");
  const Result<ProgramRun> ran = run({"-G", "--", "a b", "quote\"d", "back\\\\", ""});
  ASSERT_TRUE(ran.ok()) << describe(ran.error());
  EXPECT_EQ(ran.value().status, 3);
  EXPECT_FALSE(ran.value().timed_out || ran.value().overflowed);
  EXPECT_EQ(ran.value().out, "hostname a" + k_line_end);
  EXPECT_EQ(ran.value().err, "a complaint" + k_line_end);
  EXPECT_EQ(logged_arguments(), "-G\n--\na b\nquote\"d\nback\\\\\n\n\n");
}

// A program that never ends is ended at the time bound, one that writes
// without end at the output bound; either way the run gets on.
TEST_F(Programs, EndsAProgramPastEitherBound) {
  answer("hang\n");
  const Result<ProgramRun> hung = run({}, 1024, std::chrono::milliseconds(300));
  ASSERT_TRUE(hung.ok());
  EXPECT_TRUE(hung.value().timed_out);
  EXPECT_EQ(hung.value().status, std::nullopt);

  answer("flood\n");
  const Result<ProgramRun> flooded = run({}, 4096);
  ASSERT_TRUE(flooded.ok());
  EXPECT_TRUE(flooded.value().overflowed);
  EXPECT_FALSE(flooded.value().timed_out);
  EXPECT_EQ(flooded.value().out.size(), 4096u);
  EXPECT_EQ(flooded.value().status, std::nullopt);
}

TEST_F(Programs, AProgramThatIsNotThereFailsToStart) {
  const Result<ProgramRun> ran = p.run_program(dir / "no-such-program", {}, ProgramBounds{1, {}});
  ASSERT_FALSE(ran.ok());
  EXPECT_EQ(ran.error().kind, ErrorKind::not_found);
}

// Only absolute folders of PATH count, and never the current folder: one
// that someone else filled cannot offer its own ssh.
TEST_F(Programs, FindsTheProgramOnlyInAnAbsoluteFolderThatIsNotTheCurrentOne) {
  const std::string sep = list_separator();
  fs::create_directories(dir / "elsewhere");
  fs::current_path(dir / "bin");
  for (const std::string& path : {std::string(""), sep + "." + sep, std::string("bin"),
                                  std::string("."), sep + sep, (dir / "bin").string()}) {
    SCOPED_TRACE(path);
    fs::current_path(path == "bin" ? dir : dir / "bin");
    set_path(fs::path(path));
    EXPECT_EQ(p.find_program("ssh"), std::nullopt);
  }
  fs::current_path(dir / "elsewhere");
  set_path(fs::path(std::string("relative") + sep + (dir / "bin").string()));
  const std::optional<fs::path> found = p.find_program("ssh");
  ASSERT_TRUE(found);
  EXPECT_TRUE(fs::equivalent(*found, ssh));
}

}  // namespace
}  // namespace khprune
