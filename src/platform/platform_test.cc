// The real platform against a temporary directory.
#include "platform/platform.h"
#include "platform/platform_parts.h"

#include <gtest/gtest.h>

#include <algorithm>

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <random>
#include <string_view>
#include <thread>

#include "allocation_count.h"
#include "known_hosts/save/save.h"
#include "known_hosts/read/scan.h"
#include "main/standard_streams.h"
#include "reference_scan.h"
#include "targets/ip_text.h"

#ifdef _WIN32
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include "platform/windows/turn.h"
#endif

namespace khprune {
namespace {

namespace fs = std::filesystem;

// The lock on a file that nobody else holds: had at the first try.
Result<FileLock> lock_now(const Platform& p, const fs::path& path) {
  Result<std::optional<FileLock>> tried = p.try_lock_file(path);
  if (!tried.ok()) {
    return std::move(tried).error();
  }
  if (!tried.value()) {
    return IoError{std::nullopt, ErrorKind::uncategorized, "busy at the first try"};
  }
  return std::move(*tried.value());
}

std::string hex(const Sha1Digest& digest) {
  static constexpr char k_digits[] = "0123456789abcdef";
  std::string text;
  for (const std::uint8_t byte : digest) {
    text += k_digits[byte >> 4];
    text += k_digits[byte & 15];
  }
  return text;
}

// RFC 2202's test cases, several messages under one keying, and two keyed
// states at once: the keyed states are reused, never spent by a digest.
TEST(RealPlatformContract, HmacSha1GivesTheStandardsVectors) {
  const struct {
    std::vector<std::uint8_t> key;
    std::string message;
    const char* digest;
  } vectors[] = {
      {std::vector<std::uint8_t>(20, 0x0b), "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00"},
      {{'J', 'e', 'f', 'e'},
       "what do ya want for nothing?",
       "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
      {std::vector<std::uint8_t>(20, 0xaa), std::string(50, '\xdd'),
       "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
      {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25},
       std::string(50, '\xcd'),
       "4c9007f4026250c6bc8414f9bf50c86c2d7235da"},
      {std::vector<std::uint8_t>(20, 0x0c), "Test With Truncation",
       "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04"},
      {std::vector<std::uint8_t>(80, 0xaa),
       "Test Using Larger Than Block-Size Key - Hash Key First",
       "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
      {std::vector<std::uint8_t>(80, 0xaa),
       "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data",
       "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
  };
  const Platform p = real_platform();
  // One state keyed again and again, as a scan keys it for each name.
  const Result<HmacSha1> made = p.new_hmac_sha1();
  ASSERT_TRUE(made.ok()) << describe(made.error());
  const HmacSha1& hmac = made.value();
  for (int round = 0; round < 2; ++round) {
    for (const auto& v : vectors) {
      SCOPED_TRACE(v.message);
      const Result<> keyed = hmac.set_key(v.key);
      ASSERT_TRUE(keyed.ok()) << describe(keyed.error());
      for (int again = 0; again < 3; ++again) {
        const Result<Sha1Digest> digest = hmac.digest(v.message);
        ASSERT_TRUE(digest.ok()) << describe(digest.error());
        EXPECT_EQ(hex(digest.value()), v.digest);
      }
    }
  }
  // Two states do not disturb each other.
  const Result<HmacSha1> first = p.new_hmac_sha1();
  const Result<HmacSha1> second = p.new_hmac_sha1();
  ASSERT_TRUE(first.ok() && second.ok());
  ASSERT_TRUE(first.value().set_key(vectors[0].key).ok());
  ASSERT_TRUE(second.value().set_key(vectors[1].key).ok());
  EXPECT_EQ(hex(first.value().digest(vectors[0].message).value()), vectors[0].digest);
  EXPECT_EQ(hex(second.value().digest(vectors[1].message).value()), vectors[1].digest);
  EXPECT_EQ(hex(first.value().digest(vectors[0].message).value()), vectors[0].digest);
}

// A scan keys one HMAC state again for each hashed line: a file of twice
// the hashed lines costs not one allocation more.
TEST(RealPlatformContract, ScanningHashedNamesAllocatesNothingPerLine) {
  const Platform p = real_platform();
  const auto hashed_lines = [](int count) {
    std::string text;
    for (int i = 0; i < count; ++i) {
      text += "|1|jKYrpTKWGRTIXTgpdCEObenrjG4=|jMsRXdvmn815M0pfnC7R1hn1ZR0= ssh-ed25519 K" +
              std::to_string(i) + "\n";
    }
    return text;
  };
  const auto allocations_of = [&](const std::string& text) {
    const ReadAt read_at = read_from_memory(text);
    const TargetList targets = {"alpha.lab.test", "10.0.0.7"};
    const std::uint64_t before = allocations_so_far();
    const Result<ScannedFile> scanned = scan_lines(read_at, targets, p.new_hmac_sha1);
    const std::uint64_t after = allocations_so_far();
    EXPECT_TRUE(scanned.ok() && scanned.value().matches.empty());
    return after - before;
  };
  (void)allocations_of(hashed_lines(1));  // what a process does once (CNG's provider, say)
  const std::uint64_t few = allocations_of(hashed_lines(1000));
  const std::uint64_t many = allocations_of(hashed_lines(2000));
  EXPECT_EQ(many, few);
  EXPECT_LT(few, 20u);
}

// Lines that ssh-keygen -H wrote: a name on port 22, and a host on another
// port, hashed as "[host]:port".
TEST(RealPlatformContract, FindsTheNamesThatSshHashed) {
  const std::string key =
      " ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOMqqnkVzrm0SdG6UOoqKLsabgH5C9okWi0dh2l9GKJl\n";
  const std::string text = "|1|jKYrpTKWGRTIXTgpdCEObenrjG4=|jMsRXdvmn815M0pfnC7R1hn1ZR0=" + key +
                           "|1|tLS/bdZ9HT4TNsKfCYMQKPiK++U=|gyy8ZowZb7IC7Pr8k9sCcllKCSA=" + key;
  const Platform p = real_platform();
  const auto lines_naming = [&](const TargetList& targets) {
    const Result<ScannedFile> scanned =
        scan_lines(read_from_memory(text), targets, p.new_hmac_sha1);
    std::vector<std::uint64_t> lines;
    for (const HostMatch& m : scanned.value().matches) {
      lines.push_back(m.line_number);
    }
    return lines;
  };
  EXPECT_EQ(lines_naming({"alpha.example.org"}), (std::vector<std::uint64_t>{1}));
  EXPECT_EQ(lines_naming({"10.0.0.1", "[localhost]:22422"}), (std::vector<std::uint64_t>{2}));
  EXPECT_EQ(lines_naming({"alpha.example.or", "localhost", "[localhost]:22"}),
            (std::vector<std::uint64_t>{}));
}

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
  // All a file opened for reading holds, read in small steps.
  static std::string read_all(const ReadAt& read_at) {
    std::string all;
    char buffer[4096];
    for (;;) {
      auto read = read_at(all.size(), buffer);
      EXPECT_TRUE(read.ok());
      if (!read.ok() || read.value() == 0) {
        return all;
      }
      all.append(buffer, read.value());
    }
  }
};

TEST_F(RealPlatform, ReadsFilesAndRefusesDirectoriesAndMissingOnes) {
  const std::string bytes = std::string("a\r\nb\0c\n", 7) + std::string(200000, 'x');
  put(dir / "f", bytes);
  const auto opened = p.open_for_reading(dir / "f");
  ASSERT_TRUE(opened.ok());
  EXPECT_EQ(read_all(opened.value().read_at), bytes);
  ASSERT_TRUE(opened.value().stamp());
  EXPECT_EQ(opened.value().stamp()->size, bytes.size());
  const auto missing = p.open_for_reading(dir / "missing");
  ASSERT_TRUE(!missing.ok());
  EXPECT_EQ(missing.error().kind, ErrorKind::not_found);
  // A folder either does not open (Windows) or says it is no regular file.
  const auto folder = p.open_for_reading(dir);
  EXPECT_TRUE(!folder.ok() || folder.value().kind == FileKind::other);
  EXPECT_EQ(opened.value().kind, FileKind::regular);
}

TEST_F(RealPlatform, ReadsFilesLargerThanTheirReportedSize) {
  // procfs reports size 0 for files that hold text, so the read must grow
  // its buffer.
  const fs::path proc_file = "/proc/self/mountinfo";
  if (!fs::exists(proc_file)) {
    GTEST_SKIP() << "no procfs here";
  }
  const auto opened = p.open_for_reading(proc_file);
  ASSERT_TRUE(opened.ok());
  EXPECT_NE(read_all(opened.value().read_at).find(" / "), std::string::npos);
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
  EXPECT_TRUE(p.copy_file(dir / "f", dir / "f.old").ok());
  EXPECT_EQ(get(dir / "f.old"), "a k\r\n \n");
  const auto error = p.copy_file(dir / "missing", dir / "g.old");
  ASSERT_FALSE(error.ok());
  EXPECT_EQ(error.error().kind, ErrorKind::not_found);
  EXPECT_TRUE(error.error().code);
  EXPECT_FALSE(fs::exists(dir / "g.old"));
}

TEST_F(RealPlatform, NeverCopiesOverAFileThatIsThere) {
  put(dir / "f", "new\n");
  put(dir / "f.old", "another run's backup\n");
  const auto error = p.copy_file(dir / "f", dir / "f.old");
  ASSERT_FALSE(error.ok());
  EXPECT_EQ(error.error().kind, ErrorKind::already_exists);
  EXPECT_EQ(get(dir / "f.old"), "another run's backup\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2);
}

// The handle for the rewrite is the locked file's own: a file that another
// program renames over the path meanwhile is never written through it, and
// the lock's stamp says the path names another file now. (Windows renames
// over no open file, so there the rename itself is refused.)
TEST_F(RealPlatform, RewritesTheLockedFileNotOneRenamedOverItsPath) {
  put(dir / "f", "old\n");
  put(dir / "g", "another program's\n");
  auto locked = lock_now(p, dir / "f");
  ASSERT_TRUE(locked.ok());
  std::error_code renamed;
  fs::rename(dir / "g", dir / "f", renamed);
  auto opened = locked.value().open_for_rewrite();
  ASSERT_TRUE(opened.ok());
  EXPECT_TRUE(opened.value().write_at(0, "NEW\n").status.ok());
  char buffer[8] = {};
  const auto read = locked.value().read_at(0, buffer);
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(std::string_view(buffer, read.value()), "NEW\n");  // the locked file
  if (!renamed) {
    EXPECT_EQ(get(dir / "f"), "another program's\n");
    EXPECT_EQ(locked.value().path_names(), PathNames::another_or_none);
  } else {
    EXPECT_EQ(get(dir / "f"), "NEW\n");
  }
}

TEST_F(RealPlatform, RewritesTheLockedFileInPlaceKeepingIt) {
  put(dir / "f", "one\ntwo\nthree\n");
  auto locked = lock_now(p, dir / "f");
  ASSERT_TRUE(locked.ok());
  auto opened = locked.value().open_for_rewrite();
  ASSERT_TRUE(opened.ok());
  const RewriteFile& file = opened.value();
  ASSERT_TRUE(file.stamp());
  EXPECT_EQ(file.stamp()->size, 14u);
  const WriteResult written = file.write_at(0, "one\n");
  EXPECT_TRUE(written.status.ok());
  EXPECT_EQ(written.written, 4u);
  EXPECT_TRUE(file.truncate(4).ok());
  EXPECT_TRUE(file.flush().ok());
  char buffer[16] = {};
  const auto read = file.read_at(1, buffer);
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(std::string_view(buffer, read.value()), "ne\n");
  EXPECT_EQ(get(dir / "f"), "one\n");
  const FileStamp before = *file.stamp();
  // Closed, as at the end of a run (on Windows its lock would hold up the next).
  opened = IoError{};
  locked = IoError{};
  auto again = lock_now(p, dir / "f");
  ASSERT_TRUE(again.ok());
  const auto after = again.value().stamp();
  ASSERT_TRUE(after);
  EXPECT_EQ(after->index, before.index);
  EXPECT_EQ(after->volume, before.volume);
  EXPECT_EQ(after->size, 4u);
}

// The primitives a replacement is made of, through the lock on the file:
// the new file is written, copied into from the old one, finished and
// renamed over it; a backup link is exactly the old file and never goes
// over a name that is taken; a replacement dropped before its commit leaves
// the old file and no other behind.
TEST_F(RealPlatform, ReplacesAFileWholeThroughItsLock) {
  const struct {
    const char* what;
    bool link_backup;
    bool commit;
  } cases[] = {
      {"committed", false, true},
      {"committed after a backup link", true, true},
      {"dropped before the commit", false, false},
      {"dropped after a backup link", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path file = dir / "known_hosts";
    const fs::path backup = dir / "known_hosts.old";
    fs::remove(backup);
    put(file, "a k\nb k\nc k\n");
    {
      auto locked = lock_now(p, file);
      ASSERT_TRUE(locked.ok());
      const FileLock& lock = locked.value();
      // A plain file of the user's own, which a save replaces.
      EXPECT_EQ(lock.links, 1u);
      EXPECT_TRUE(lock.owner_can_be_given);
      EXPECT_TRUE(lock.rename_allowed);
      ASSERT_TRUE(lock.real_path);
      auto started = lock.start_replacement();
      ASSERT_TRUE(started.ok()) << describe(started.error());
      const Replacement& next = started.value();
      EXPECT_TRUE(next.write_at(0, "x k\n").status.ok());
      EXPECT_TRUE(next.copy_range(4, 8, 4).ok());
      EXPECT_TRUE(next.finish().ok());
      EXPECT_EQ(get(file), "a k\nb k\nc k\n");
      if (c.link_backup) {
        EXPECT_TRUE(lock.link_as(backup).ok());
        const Result<> again = lock.link_as(backup);
        ASSERT_FALSE(again.ok());
        EXPECT_TRUE(again.error().is_already_exists()) << describe(again.error());
        EXPECT_EQ(get(backup), "a k\nb k\nc k\n");
      }
      if (c.commit) {
        EXPECT_TRUE(next.commit().ok());
        // The path names the new file now, no longer the locked one; on
        // Windows the commit closed the lock's handle, so nothing can be
        // said. (The bytes are checked once the lock is gone: under Wine a
        // read of it while the run still held its handles came back empty.)
#ifdef _WIN32
        EXPECT_FALSE(lock.path_names().has_value());
        EXPECT_FALSE(lock.stamp().has_value());
#else
        EXPECT_EQ(lock.path_names(), PathNames::another_or_none);
        EXPECT_TRUE(lock.stamp().has_value());
#endif
      }
    }
    EXPECT_EQ(get(file), c.commit ? "x k\nb k\nc k\n" : "a k\nb k\nc k\n");
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    const std::vector<std::string> expected =
        c.link_backup ? std::vector<std::string>{"known_hosts", "known_hosts.old"}
                      : std::vector<std::string>{"known_hosts"};
    EXPECT_EQ(names, expected);
    if (c.link_backup) {
      EXPECT_EQ(get(backup), "a k\nb k\nc k\n");
    }
  }
}

// Replaces `file` with `bytes` through its lock, as a removal does.
Result<> replace_through_lock(const Platform& p, const fs::path& file, std::string_view bytes) {
  auto locked = lock_now(p, file);
  if (!locked.ok()) {
    return std::move(locked).error();
  }
  auto started = locked.value().start_replacement();
  if (!started.ok()) {
    return std::move(started).error();
  }
  const Replacement& next = started.value();
  if (Result<> written = next.write_at(0, bytes).status; !written.ok()) {
    return written;
  }
  if (Result<> finished = next.finish(); !finished.ok()) {
    return finished;
  }
  return next.commit();
}

// The new file is written now, and says so: it takes the old file's
// attributes, never its times.
TEST_F(RealPlatform, TheReplacedFileIsLastWrittenAtTheReplacement) {
  const fs::path file = dir / "known_hosts";
  put(file, "a k\nb k\n");
  const auto long_ago = fs::last_write_time(file) - std::chrono::hours(24 * 365 * 25);
  fs::last_write_time(file, long_ago);
  ASSERT_EQ(fs::last_write_time(file), long_ago);
  const auto before = fs::file_time_type::clock::now();
  ASSERT_TRUE(replace_through_lock(p, file, "b k\n").ok());
  EXPECT_EQ(get(file), "b k\n");
  // (Some file systems keep times coarser than the clock's.)
  EXPECT_GE(fs::last_write_time(file), before - std::chrono::seconds(5));
  EXPECT_LE(fs::last_write_time(file), fs::file_time_type::clock::now() + std::chrono::seconds(5));
}

#ifdef _WIN32
// A run ended by force leaves its turn's mutex abandoned, by a thread that
// is gone: the next run takes the turn over and its removal goes through.
TEST_F(RealPlatform, ATurnLeftByARunThatEndedIsTakenOver) {
  const fs::path file = dir / "known_hosts";
  put(file, "a k\nb k\n");
  std::filesystem::path real_path;
  {
    auto locked = lock_now(p, file);
    ASSERT_TRUE(locked.ok());
    ASSERT_TRUE(locked.value().real_path);
    real_path = *locked.value().real_path;
  }
  // The turn alone, as a run that was ended holds it: its handles on the
  // file are closed by then, the mutex stays with the thread that ended.
  Result<std::optional<std::shared_ptr<void>>> left = IoError{};
  std::thread ended([&] { left = win32::try_turn(real_path); });
  ended.join();
  ASSERT_TRUE(left.ok()) << describe(left.error());
  ASSERT_TRUE(left.value());
  const Result<> replaced = replace_through_lock(p, file, "b k\n");
  ASSERT_TRUE(replaced.ok()) << describe(replaced.error());
  EXPECT_EQ(get(file), "b k\n");
}

// The file's access list, as text (empty when it cannot be had).
std::wstring access_list_of(const fs::path& file) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::GetNamedSecurityInfoW(file.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS) {
    return {};
  }
  wchar_t* text = nullptr;
  std::wstring list;
  if (::ConvertSecurityDescriptorToStringSecurityDescriptorW(
          descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr)) {
    list = text;
    ::LocalFree(text);
  }
  ::LocalFree(descriptor);
  return list;
}

// The new file gets the old one's access list, not the folder's default.
// The list here opens the file to everyone, which no new file gets by
// default: Wine keeps no access list of its own, only the Unix mode it maps
// one to, and this is one it maps back to itself.
TEST_F(RealPlatform, TheReplacedFileKeepsTheOldFilesAccessList) {
  const fs::path file = dir / "known_hosts";
  put(file, "a k\nb k\n");
  PSECURITY_DESCRIPTOR own = nullptr;
  ASSERT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(
      L"D:P(A;;FA;;;OW)(A;;FA;;;WD)", SDDL_REVISION_1, &own, nullptr));
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL dacl = nullptr;
  ASSERT_TRUE(::GetSecurityDescriptorDacl(own, &present, &dacl, &defaulted));
  ASSERT_EQ(::SetNamedSecurityInfoW(const_cast<wchar_t*>(file.c_str()), SE_FILE_OBJECT,
                                    DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                    nullptr, nullptr, dacl, nullptr),
            static_cast<DWORD>(ERROR_SUCCESS));
  ::LocalFree(own);
  const std::wstring before = access_list_of(file);
  ASSERT_FALSE(before.empty());
  ASSERT_TRUE(replace_through_lock(p, file, "b k\n").ok());
  EXPECT_EQ(get(file), "b k\n");
  const std::wstring after = access_list_of(file);
  EXPECT_EQ(after, before) << "before: " << fs::path(before).string()
                           << ", after: " << fs::path(after).string();
}
#endif

// A copy that would read past the old file's end is a failure, not a short copy.
TEST_F(RealPlatform, ACopyPastTheEndOfTheOldFileFails) {
  const fs::path file = dir / "known_hosts";
  put(file, "a k\nb k\n");
  auto locked = lock_now(p, file);
  ASSERT_TRUE(locked.ok());
  auto started = locked.value().start_replacement();
  ASSERT_TRUE(started.ok());
  const Result<> copied = started.value().copy_range(4, 8, 0);
  ASSERT_FALSE(copied.ok());
  EXPECT_EQ(describe(copied.error()), describe(copy_ended_early()));
}

// What the lock says of the file it holds after another program acted:
// its path names it or not, and the stamp comes from the lock's own handle,
// so it follows the locked file wherever its name went.
TEST_F(RealPlatform, TheLockSaysWhatItsPathNamesAndStampsItsOwnFile) {
  const struct {
    const char* what;
    std::function<void(const fs::path& file)> act;
    PathNames names;
    std::uint64_t size;  // of the locked file, then
  } cases[] = {
      {"nothing", [](const fs::path&) {}, PathNames::locked_file, 4},
      {"an append",
       [](const fs::path& file) {
         std::ofstream(file, std::ios::binary | std::ios::app) << "b k\n";
       },
       PathNames::locked_file, 8},
      {"moved away", [](const fs::path& file) { fs::rename(file, file.string() + ".moved"); },
       PathNames::another_or_none, 4},
      // Another file of the same folder, so of the same volume: only its
      // index tells it from the locked one.
      {"moved away, and another put at its name",
       [](const fs::path& file) {
         fs::rename(file, file.string() + ".moved");
         std::ofstream(file, std::ios::binary) << "other k\n";
       },
       PathNames::another_or_none, 4},
      {"another renamed over it",
       [](const fs::path& file) {
         const fs::path other = file.string() + ".other";
         std::ofstream(other, std::ios::binary) << "other k\nmore k\n";
         std::error_code error;
         fs::rename(other, file, error);  // refused under Windows while the file is open
       },
       PathNames::another_or_none, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path file = dir / (std::string("f-") + std::to_string(&c - cases));
    put(file, "a k\n");
    auto locked = lock_now(p, file);
    ASSERT_TRUE(locked.ok());
    const FileLock& lock = locked.value();
    const auto at_lock = lock.stamp();
    ASSERT_TRUE(at_lock);
    EXPECT_EQ(lock.path_names(), PathNames::locked_file);
    c.act(file);
    const auto now = lock.stamp();
    ASSERT_TRUE(now);
    EXPECT_EQ(now->size, c.size);
    EXPECT_EQ(now->index, at_lock->index);
    if (std::string_view(c.what) == "another renamed over it" && get(file) == "a k\n") {
      continue;  // the system refused the rename: the path still names the file
    }
    EXPECT_EQ(lock.path_names(), c.names);
  }
}

// The facts a lock gives of its file: a second hard link counts, and the
// real path is the file's own (through a symbolic link where there is one).
TEST_F(RealPlatform, TheLockCountsLinksAndResolvesTheRealPath) {
  const fs::path file = dir / "known_hosts";
  put(file, "a k\n");
  fs::create_hard_link(file, dir / "other");
  fs::path opened_as = file;
#ifndef _WIN32
  fs::create_symlink(file, dir / "link");
  opened_as = dir / "link";
#endif
  auto locked = lock_now(p, opened_as);
  ASSERT_TRUE(locked.ok());
  EXPECT_EQ(locked.value().links, 2u);
  ASSERT_TRUE(locked.value().real_path);
  const fs::path& real = *locked.value().real_path;
  EXPECT_EQ(real.filename(), "known_hosts");
  EXPECT_EQ(get(real), "a k\n");
}

// A read-only file may not be written (but by root, on Linux).
TEST_F(RealPlatform, MayWriteAFileUnlessItIsReadOnly) {
  const fs::path file = dir / "f";
  put(file, "a k\n");
  EXPECT_TRUE(p.may_write(file));
  fs::permissions(file, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
#ifndef _WIN32
  if (::geteuid() == 0) {
    EXPECT_TRUE(p.may_write(file));
    return;
  }
#endif
  EXPECT_FALSE(p.may_write(file));
}

// The save's lock is tried once and never waits: busy while another run
// holds it (on a thread of its own: a Windows mutex is its owning thread's
// again at once), had once that one lets go.
TEST_F(RealPlatform, ALockHeldByAnotherRunIsBusyUntilItIsLetGo) {
  put(dir / "f", "x\n");
  auto first = lock_now(p, dir / "f");
  ASSERT_TRUE(first.ok());
  const auto try_elsewhere = [&] {
    std::optional<Result<std::optional<FileLock>>> tried;
    std::thread other([&] { tried = p.try_lock_file(dir / "f"); });
    other.join();
    return std::move(*tried);
  };
  const auto busy = try_elsewhere();
  ASSERT_TRUE(busy.ok()) << describe(busy.error());
  EXPECT_FALSE(busy.value().has_value());
  // Readers that take no lock, as ssh, are not held up by it.
  EXPECT_EQ(get(dir / "f"), "x\n");
  first = IoError{};
  const auto had = try_elsewhere();
  ASSERT_TRUE(had.ok()) << describe(had.error());
  EXPECT_TRUE(had.value().has_value());
}

// Two scans at once, as two runs that list: each has its shared lock at
// the first try.
TEST_F(RealPlatform, TwoScansHaveTheirSharedLocksAtOnce) {
  put(dir / "f", "x\n");
  auto first = p.open_for_reading(dir / "f");
  ASSERT_TRUE(first.ok());
  const Result<LockState> first_lock = first.value().try_shared_lock();
  ASSERT_TRUE(first_lock.ok());
  EXPECT_EQ(first_lock.value(), LockState::held);
  std::optional<Result<LockState>> second_lock;
  std::thread other([&] {
    auto second = p.open_for_reading(dir / "f");
    if (second.ok()) {
      second_lock = second.value().try_shared_lock();
    }
  });
  other.join();
  ASSERT_TRUE(second_lock.has_value());
  ASSERT_TRUE(second_lock->ok()) << describe(second_lock->error());
  EXPECT_EQ(second_lock->value(), LockState::held);
}

// Another run, on a thread of its own: it holds the save's lock and an
// in-place rewrite's, or a scan's shared lock, and lets go when told.
struct LockHolder {
  enum class Holds { a_rewrite, a_scan };
  LockHolder(const Platform& p, const fs::path& file, Holds holds) {
    thread = std::thread([&p, file, holds, this] {
      bool ok = false;
      std::optional<FileLock> lock;
      std::optional<RewriteFile> rewrite;
      std::optional<ReadableFile> scan;
      if (holds == Holds::a_rewrite) {
        auto locked = lock_now(p, file);
        if (locked.ok()) {
          lock = std::move(locked).value();
          auto opened = lock->open_for_rewrite();
          if (opened.ok()) {
            rewrite = std::move(opened).value();
            const Result<LockState> state = rewrite->try_exclusive_lock();
            ok = state.ok() && state.value() == LockState::held;
          }
        }
      } else {
        auto opened = p.open_for_reading(file);
        if (opened.ok()) {
          scan = std::move(opened).value();
          const Result<LockState> state = scan->try_shared_lock();
          ok = state.ok() && state.value() == LockState::held;
        }
      }
      taken.set_value(ok);
      release.get_future().wait();
    });
    ok = taken.get_future().get();
  }
  void let_go() {
    if (thread.joinable()) {
      release.set_value();
      thread.join();
    }
  }
  ~LockHolder() { let_go(); }
  std::promise<bool> taken;
  std::promise<void> release;
  std::thread thread;
  bool ok = false;
};

// What one try of a lock answers while another run holds one that keeps it
// out, and once that one is let go. The tries return while the holder still
// holds: none of them waits.
TEST_F(RealPlatform, EachLockIsBusyWhileAnotherRunKeepsItOut) {
  put(dir / "f", "x\n");
  {
    SCOPED_TRACE("a rewrite in place keeps a scan out");
    LockHolder holder(p, dir / "f", LockHolder::Holds::a_rewrite);
    ASSERT_TRUE(holder.ok);
    auto read = p.open_for_reading(dir / "f");
    ASSERT_TRUE(read.ok());
    const Result<LockState> busy = read.value().try_shared_lock();
    ASSERT_TRUE(busy.ok()) << describe(busy.error());
    EXPECT_EQ(busy.value(), LockState::busy);
    holder.let_go();
    const Result<LockState> had = read.value().try_shared_lock();
    ASSERT_TRUE(had.ok()) << describe(had.error());
    EXPECT_EQ(had.value(), LockState::held);
  }
  {
    // On Linux at the save's lock itself; on Windows, where the save's lock
    // is a turn that scans do not take, at the rewrite's range lock.
    SCOPED_TRACE("a scan keeps a rewrite in place out");
    LockHolder holder(p, dir / "f", LockHolder::Holds::a_scan);
    ASSERT_TRUE(holder.ok);
    const auto rewrite_lock = [&]() -> Result<LockState> {
      Result<std::optional<FileLock>> locked = p.try_lock_file(dir / "f");
      if (!locked.ok()) {
        return std::move(locked).error();
      }
      if (!locked.value()) {
        return LockState::busy;
      }
      Result<RewriteFile> opened = locked.value()->open_for_rewrite();
      if (!opened.ok()) {
        return std::move(opened).error();
      }
      return opened.value().try_exclusive_lock();
    };
    const Result<LockState> busy = rewrite_lock();
    ASSERT_TRUE(busy.ok()) << describe(busy.error());
    EXPECT_EQ(busy.value(), LockState::busy);
    holder.let_go();
    const Result<LockState> had = rewrite_lock();
    ASSERT_TRUE(had.ok()) << describe(had.error());
    EXPECT_EQ(had.value(), LockState::held);
  }
}

// A backup taken back: its name goes, and a file it was a link to stays.
TEST_F(RealPlatform, RemovesANameAndLeavesTheFileItsOtherNameHolds) {
  put(dir / "f", "x\n");
  {
    auto locked = lock_now(p, dir / "f");
    ASSERT_TRUE(locked.ok());
    ASSERT_TRUE(locked.value().link_as(dir / "f.old").ok());
  }
  ASSERT_TRUE(p.remove_file(dir / "f.old").ok());
  EXPECT_FALSE(p.exists(dir / "f.old"));
  EXPECT_EQ(get(dir / "f"), "x\n");
  const auto missing = p.remove_file(dir / "f.old");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind, ErrorKind::not_found);
}

TEST_F(RealPlatform, RunsIntoTheErrorsARunCanMeetWithTheirKinds) {
  put(dir / "f", "x\n");
  fs::create_directory(dir / "d");
  // Locked, then opened for the rewrite: the first error's kind (other: both went).
  const auto kind_of_open = [&](const fs::path& path) {
    auto locked = lock_now(p, path);
    if (!locked.ok()) {
      return locked.error().kind;
    }
    auto opened = locked.value().open_for_rewrite();
    return !opened.ok() ? opened.error().kind : ErrorKind::other;
  };
  EXPECT_EQ(kind_of_open(dir / "missing"), ErrorKind::not_found);
#ifdef _WIN32
  // (A name of 300 characters is InvalidFilename on Windows, but Wine says
  // NotFound, so it is checked on POSIX only.)
  EXPECT_EQ(kind_of_open(dir / "d"), ErrorKind::permission_denied);
  EXPECT_EQ(kind_of_open(dir / "f" / "below"), ErrorKind::not_found);
#else
  EXPECT_EQ(kind_of_open(dir / "d"), ErrorKind::is_a_directory);
  EXPECT_EQ(kind_of_open(dir / "f" / "below"), ErrorKind::not_a_directory);
  EXPECT_EQ(kind_of_open(dir / std::string(300, 'n')), ErrorKind::invalid_filename);
  fs::create_symlink("loop", dir / "loop");
  EXPECT_EQ(kind_of_open(dir / "loop"), ErrorKind::filesystem_loop);
#endif
}

TEST(OsErrorKind, NamesTheKindsOfThisPlatformsCodes) {
  const struct {
    std::int64_t code;
    const char* kind;
  } cases[] = {
#ifdef _WIN32
      {2, "NotFound"},          {3, "NotFound"},          {15, "NotFound"},
      {53, "NotFound"},         {67, "NotFound"},         {5, "PermissionDenied"},
      {80, "AlreadyExists"},    {183, "AlreadyExists"},   {112, "StorageFull"},
      {39, "StorageFull"},      {1295, "QuotaExceeded"},  {19, "ReadOnlyFilesystem"},
      {32, "ResourceBusy"},     {33, "ResourceBusy"},     {1224, "ResourceBusy"},
      {123, "InvalidFilename"}, {206, "InvalidFilename"}, {267, "NotADirectory"},
      {87, "InvalidInput"},     {8, "OutOfMemory"},       {14, "OutOfMemory"},
      {17, "CrossesDevices"},   {1921, "FilesystemLoop"}, {223, "FileTooLarge"},
      {1142, "TooManyLinks"},   {109, "BrokenPipe"},      {232, "BrokenPipe"},
      {233, "BrokenPipe"},      {31, "Uncategorized"},
#else
      {EACCES, "PermissionDenied"},      {EPERM, "PermissionDenied"}, {ENOENT, "NotFound"},
      {EEXIST, "AlreadyExists"},         {EISDIR, "IsADirectory"},    {ENOTDIR, "NotADirectory"},
      {ENOSPC, "StorageFull"},           {EDQUOT, "QuotaExceeded"},   {EROFS, "ReadOnlyFilesystem"},
      {EFBIG, "FileTooLarge"},           {EINTR, "Interrupted"},      {EINVAL, "InvalidInput"},
      {ENAMETOOLONG, "InvalidFilename"}, {ELOOP, "FilesystemLoop"},   {EBUSY, "ResourceBusy"},
      {ETXTBSY, "ExecutableFileBusy"},   {EXDEV, "CrossesDevices"},   {EMLINK, "TooManyLinks"},
      {ENOMEM, "OutOfMemory"},           {EAGAIN, "WouldBlock"},      {EPIPE, "BrokenPipe"},
      {ETIMEDOUT, "TimedOut"},           {ENOSYS, "Unsupported"},     {EIO, "Uncategorized"},
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_STREQ(kind_name(os_error_kind(c.code)), c.kind);
  }
}

TEST_F(RealPlatform, ReportsAMissingFolderWithTheSystemText) {
  const auto error = p.copy_file(dir / "no" / "f", dir / "f.old");
  ASSERT_FALSE(error.ok());
  EXPECT_EQ(error.error().kind, ErrorKind::not_found);
  EXPECT_FALSE(error.error().message.empty());
  EXPECT_NE(error.error().message.back(), '\n');
}

TEST_F(RealPlatform, AScratchFileReadsBackWhatWasWrittenAndLeavesNoFileBehind) {
  const fs::path folder = dir / "ssh";
  fs::create_directories(folder);
  {
    auto made = p.open_scratch_file(folder);
    ASSERT_TRUE(made.ok());
    ASSERT_TRUE(made.value().write_at(0, "two\n").status.ok());
    ASSERT_TRUE(made.value().write_at(4, "three\n").status.ok());
    EXPECT_EQ(read_all(made.value().read_at), "two\nthree\n");
#ifndef _WIN32
    // No name at all, even while it is open.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 0);
#endif
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 0);
  // A folder that is not there gets no file, and nothing is left anywhere.
  EXPECT_FALSE(p.open_scratch_file(dir / "gone").ok());
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

#ifndef _WIN32
TEST_F(RealPlatform, TheTemporaryFolderIsTmpdirOrTmp) {
  const char* before = std::getenv("TMPDIR");
  const std::string kept = before != nullptr ? before : "";
  ASSERT_EQ(::setenv("TMPDIR", dir.c_str(), 1), 0);
  EXPECT_EQ(p.temporary_folder(), dir);
  ::unsetenv("TMPDIR");
  EXPECT_EQ(p.temporary_folder(), fs::path("/tmp"));
  if (before != nullptr) {
    ::setenv("TMPDIR", kept.c_str(), 1);
  }
}
#endif

#ifndef _WIN32
TEST_F(RealPlatform, TheBackupKeepsTheModeWhateverTheUmask) {
  put(dir / "f", "x\n");
  fs::permissions(dir / "f", fs::perms(0644));
  const mode_t previous = ::umask(077);
  const auto error = p.copy_file(dir / "f", dir / "f.old");
  ::umask(previous);
  ASSERT_TRUE(error.ok());
  EXPECT_EQ(fs::status(dir / "f.old").permissions(), fs::perms(0644));
}

TEST_F(RealPlatform, SaysWhatAFifoOrADeviceIsWithoutWaitingOnIt) {
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  fs::create_symlink("/dev/null", dir / "null");
  const std::vector<std::pair<fs::path, FileKind>> cases = {
      {dir / "fifo", FileKind::other},  // returns at once: no writer is awaited
      {"/dev/zero", FileKind::other},
      {dir / "null", FileKind::null_device},
  };
  for (const auto& [path, kind] : cases) {
    SCOPED_TRACE(path.string());
    const auto opened = p.open_for_reading(path);
    ASSERT_TRUE(opened.ok());
    EXPECT_EQ(opened.value().kind, kind);
    EXPECT_FALSE(opened.value().stamp());
  }
}

TEST_F(RealPlatform, ANewFileStoppedByASizeLimitLeavesTheFileAsItWas) {
  // The real file and a real EFBIG (SIGXFSZ is ignored by the platform): 200
  // lines of which line 100 goes, and the new file beside the old one meets
  // the limit as it is written; the old one was never touched.
  std::string old_text;
  for (int i = 0; i < 200; ++i) {
    old_text +=
        "host" + std::to_string(1000 + i) + " ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOMqqnk\n";
  }
  const fs::path path = dir / ".ssh" / "known_hosts";
  fs::create_directories(path.parent_path());
  put(path, old_text);
  const ScannedFile scanned = scan_known_hosts(p, standard_console(p), path, {"host1099"}).value();
  ASSERT_EQ(scanned.matches.size(), 1u);
  const std::uint64_t limit = scanned.matches[0].offset + 1000;
  ASSERT_LT(scanned.size - scanned.matches[0].offset, limit);
  rlimit previous{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous), 0);
  rlimit limited = previous;
  limited.rlim_cur = limit;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
  const auto error = save_known_hosts(p, standard_console(p), path, scanned, scanned.matches, true);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &previous), 0);
  ASSERT_FALSE(error.ok());
  EXPECT_EQ(describe(error.error()),
            "Os { code: 27, kind: FileTooLarge, message: \"File too large\" }");
  EXPECT_EQ(error.error().follow_up, "");
  EXPECT_EQ(get(path), old_text);
  EXPECT_EQ(std::distance(fs::directory_iterator(path.parent_path()), fs::directory_iterator()), 1);
}

#endif

TEST_F(RealPlatform, ShowsPathsAsUtf8) {
  EXPECT_EQ(p.display_path(fs::path(u8"d\u00e9j\u00e0")), "d\xC3\xA9j\xC3\xA0");
}

}  // namespace
}  // namespace khprune
