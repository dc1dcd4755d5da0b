#include "known_hosts/read/scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>

#include "fake_hmac.h"
#include "fake_platform.h"
#include "known_hosts/known_hosts_path.h"
#include "known_hosts/read/lines.h"
#include "reference_scan.h"
#include "text/line_feeds.h"

namespace khprune {
namespace {

Result<ScannedFile> scanned_in(const std::string& text, const TargetList& targets,
                               std::size_t block, std::size_t most) {
  return scan_lines(read_from_memory(text, most), targets, fake_hmac_sha1, block);
}

// Random text over an alphabet of what the scan treats specially (every
// kind of White_Space, commas, line ends, bytes just below and above the
// ones a pattern is made of, non-ASCII text, hashed names of a target and of
// another host, bytes that are not UTF-8: lone, truncated, overlong, a
// surrogate) and the targets' own texts; bytes that are not UTF-8 in about
// half of the texts of a few pieces.
std::string random_text(std::mt19937& random, std::size_t count) {
  static const std::vector<std::string> pieces = {
      "h",
      "host",
      "10.0.0.1",
      ",",
      ",",
      " ",
      " ",
      "\t",
      "\n",
      "\n",
      "\n",
      "\r",
      "\v",
      "\f",
      "*",
      "+",
      "!",
      "|1|",
      "#",
      "-",
      "\x01",
      "\x1F",
      "\x7F",
      "\xC2\xA0",
      "\xC2\x85",
      "\xE3\x80\x80",
      "\xE2\x80\xA8",
      "\xE2\x80\x8B",
      "\xC3\xA9",
      "\xEF\xBB\xBF",
      "ssh-ed25519",
      "AAAAC3NzaC1lZDI1NTE5AAAAIOMqqnkVzrm0SdG6UOoqKLsabgH5C9okWi0dh2l9GKJl",
      hashed_name(test_salt(1), "host"),
      hashed_name(test_salt(2), "10.0.0.1"),
      hashed_name(test_salt(3), "other"),
      "|1|" + encode_base64(test_salt(4)) + "|" + encode_base64(test_salt(5)),
      std::string(1, '\0'),
      "\xFF",
      "\xE9",
      "\x80",
      "\xE2\x80",
      "\xE3\x80",
      "\xC2",
      "\xC0\xAF",
      "\xED\xA0\x80",
      "\xF0\x9F\x98"};
  const std::size_t first_invalid = pieces.size() - 9;
  std::string text;
  for (std::size_t i = 0; i < count; ++i) {
    std::size_t piece = random() % pieces.size();
    if (piece >= first_invalid && random() % 4 != 0) {
      piece = random() % first_invalid;
    }
    text += pieces[piece];
  }
  return text;
}

const TargetList target_lists[] = {{"host"}, {"h", "10.0.0.1", ""}, {"host,h"}, {}};

void expect_plain_findings(const Result<ScannedFile>& scanned, const ScannedFile& expected) {
  ASSERT_TRUE(scanned.ok());
  EXPECT_EQ(scanned.value().matches, expected.matches);
  EXPECT_EQ(scanned.value().first_change, expected.first_change);
  EXPECT_EQ(scanned.value().size, expected.size);
  EXPECT_EQ(scanned.value().not_utf8.first, expected.not_utf8.first);
  EXPECT_EQ(scanned.value().not_utf8.count, expected.not_utf8.count);
}

// Random files read in blocks and reads of many sizes: the plain scan's
// findings exactly.
TEST(ScanLines, FindsExactlyWhatThePlainScanFinds) {
  std::mt19937 random(2026);
  for (int round = 0; round < 3000; ++round) {
    const std::string text = random_text(random, random() % 40);
    const TargetList& targets = target_lists[round % std::size(target_lists)];
    const std::size_t block = std::size_t{1} + random() % 70;
    const std::size_t most = round % 3 == 0 ? SIZE_MAX : std::size_t{1} + random() % 9;
    SCOPED_TRACE(testing::PrintToString(text) + " in blocks of " + std::to_string(block) +
                 ", reads of " + std::to_string(most));
    expect_plain_findings(scanned_in(text, targets, block, most),
                          reference_scan(text, targets, fake_mac));
  }
}

// Files of many lines, in the scan's own blocks and in blocks that are not
// a multiple of the stretches their line feeds are found in: lines across
// the stretches' and the blocks' bounds, and the first line to rewrite, a
// line that is not UTF-8 or a match far into the file, are found as the
// plain scan finds them.
TEST(ScanLines, FindsExactlyWhatThePlainScanFindsInLongFiles) {
  std::mt19937 random(7);
  const std::size_t blocks[] = {k_block_bytes, k_line_feed_stretch - 1, k_line_feed_stretch + 1,
                                3 * k_line_feed_stretch + 100};
  for (int round = 0; round < 24; ++round) {
    std::string text;
    while (text.size() < 3 * k_line_feed_stretch + 5000) {
      // Mostly plain lines, as a real file has, with a random one at times.
      text += random() % 50 == 0 ? random_text(random, 1 + random() % 6)
                                 : "node-" + std::to_string(random()) + ".example,10.0.0." +
                                       std::to_string(random() % 250) + " ssh-ed25519 AAAA\n";
    }
    const TargetList& targets = target_lists[round % std::size(target_lists)];
    const std::size_t block = blocks[round % std::size(blocks)];
    SCOPED_TRACE("round " + std::to_string(round) + ", blocks of " + std::to_string(block));
    expect_plain_findings(scanned_in(text, targets, block, SIZE_MAX),
                          reference_scan(text, targets, fake_mac));
  }
}

// Host names of up to 253 bytes are valid, and cloud hosts' reverse names
// often pass 64: targets on both sides of the quick look's 64-byte bound are
// found, and a pattern one byte off is not.
TEST(ScanLines, FindsLongTargetsExactly) {
  for (const std::size_t length : {63, 64, 65, 72, 253}) {
    std::string target;
    while (target.size() < length) {
      target += target.empty() ? "ip-10-0-0-1" : ".compute.internal";
    }
    target.resize(length);
    target.back() = 'z';
    SCOPED_TRACE(length);
    std::string other = target;
    other.back() = 'y';
    const std::string text = target + " k\n" +                        // 1
                             target.substr(0, length - 1) + " k\n" +  // 2 a byte short
                             target + "z k\n" +                       // 3 a byte long
                             other + " k\n" +                         // 4 the last byte other
                             "short," + target + " k\n" +             // 5 not first
                             target + ",short k\n";                   // 6 first of two
    const TargetList targets = {"short.example", target};
    const auto scanned = scan_lines(read_from_memory(text), targets, fake_hmac_sha1).value();
    std::vector<std::uint64_t> lines;
    for (const HostMatch& m : scanned.matches) {
      lines.push_back(m.line_number);
    }
    EXPECT_EQ(lines, (std::vector<std::uint64_t>{1, 5, 6}));
    EXPECT_EQ(scanned.matches, reference_scan(text, targets, fake_mac).matches);
  }
}

TEST(ScanKnownHosts, FindsMatchesWithTheirPlaceAndTheFirstLineToRewrite) {
  // The same findings however the reads split the file.
  const std::string text = "h1 ssh-rsa AAA\nh2 k\r\n\n h1,x ssh-ed25519 BBB\nh1";
  for (const std::size_t limit : {std::size_t{1}, std::size_t{7}, SIZE_MAX}) {
    SCOPED_TRACE(limit);
    FakePlatform fake;
    fake.read_limit = limit;
    const Platform p = fake.platform();
    const auto path = known_hosts_path(p);
    fake.files[path.string()] = text;
    const ScannedFile scanned = scan_known_hosts(p, fake.console(), path, {"h1"}).value();
    const std::vector<HostMatch> expected = {
        {"h1", 1, "ssh-rsa", 0}, {"h1,x", 4, "ssh-ed25519", 22}, {"h1", 5, "unknown", 44}};
    EXPECT_EQ(scanned.matches, expected);
    EXPECT_EQ(scanned.first_change, 15u);  // line 2 ends in CR LF
    EXPECT_EQ(scanned.size, text.size());
    EXPECT_TRUE(scanned.stamp);
    EXPECT_EQ(fake.err, "");
  }
}

TEST(ScanKnownHosts, AFileOfWrittenLinesHasNoFirstChange) {
  FakePlatform fake;
  const Platform p = fake.platform();
  const auto path = known_hosts_path(p);
  fake.files[path.string()] = "a k\n\nb k\n";
  const ScannedFile scanned = scan_known_hosts(p, fake.console(), path, {"b"}).value();
  EXPECT_EQ(scanned.first_change, 9u);
  EXPECT_EQ(scanned.size, 9u);
}

// The platform's HMAC finds the hashed lines, keyed once for each; when it
// fails the plain lines are still found, the failure is remarked once and
// it is not asked again.
TEST(ScanKnownHosts, ComparesHashedNamesThroughThePlatformsHmac) {
  const std::string text = "h1 k\n" + hashed_name(test_salt(1), "h1") + " k\n" +
                           hashed_name(test_salt(2), "h1") + " k\n";
  const struct {
    const char* what;
    std::function<void(FakePlatform&)> setup;
    std::vector<std::uint64_t> lines;
    std::string err;
    int keyings;
  } cases[] = {
      {"it works", [](FakePlatform&) {}, {1, 2, 3}, "", 2},
      {"it cannot be keyed",
       [](FakePlatform& f) { f.fail_hmac_key = fixed_error(ErrorKind::other, "no provider"); },
       {1},
       "Failed to compare hashed host names: Error { kind: Other, message: \"no provider\" }\n",
       1},
      {"its digests fail",
       [](FakePlatform& f) { f.fail_hmac_digest = fixed_error(ErrorKind::other, "lost"); },
       {1},
       "Failed to compare hashed host names: Error { kind: Other, message: \"lost\" }\n",
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakePlatform fake;
    c.setup(fake);
    const Platform p = fake.platform();
    const auto path = known_hosts_path(p);
    fake.files[path.string()] = text;
    const ScannedFile scanned = scan_known_hosts(p, fake.console(), path, {"h1"}).value();
    std::vector<std::uint64_t> lines;
    for (const HostMatch& m : scanned.matches) {
      lines.push_back(m.line_number);
    }
    EXPECT_EQ(lines, c.lines);
    EXPECT_EQ(fake.err, c.err);
    EXPECT_EQ(fake.hmac_keyings, c.keyings);
  }

  FakePlatform plain;
  const Platform p = plain.platform();
  const auto path = known_hosts_path(p);
  plain.files[path.string()] = "h1 k\n|1|short|form k\n" + std::string(60, 'x') + " k\n";
  EXPECT_EQ(scan_known_hosts(p, plain.console(), path, {"h1"}).value().matches.size(), 1u);
  EXPECT_EQ(plain.hmac_keyings, 0);
}

// ssh reads the file as bytes, so a line that is not UTF-8 (an old editor's
// Latin-1) is compared and kept as it is; one remark names the first.
TEST(ScanKnownHosts, ScansLinesThatAreNotUtf8ByteForByteWithOneRemark) {
  const std::string far = std::string(k_block_bytes, 'x') + "\n";
  const struct {
    const char* what;
    std::string text;
    std::vector<HostMatch> matches;  // without offsets
    std::string err;
  } cases[] = {
      {"a Latin-1 comment line",
       "# caf\xE9\nh1 ssh-rsa AAA\n",
       {{"h1", 2, "ssh-rsa"}},
       "known_hosts line 1 is not valid UTF-8 (1 line); it is compared and kept byte for byte.\n"},
      {"in the matched line's own comment, the key and the key type",
       "h1 ssh-ed25519 AAAA caf\xE9\nh1 ssh-\xE9 A\xE9"
       "A\r\n",
       {{"h1", 1, "ssh-ed25519"}, {"h1", 2, "ssh-\xE9"}},
       "known_hosts line 1 is not valid UTF-8 (2 lines); each is compared and kept byte for "
       "byte.\n"},
      {"in the host field: a pattern of its own",
       "h\xE9,h1 k\n\xE9h1 k\n \xE9 h1 k\n",
       {{"h\xE9,h1", 1, "k"}},
       "known_hosts line 1 is not valid UTF-8 (3 lines); each is compared and kept byte for "
       "byte.\n"},
      {"at either end, next to white space",
       "\t\xE9 h1 k\nh1 k \xE9\xC2\xA0\n",
       {{"h1", 2, "k"}},
       "known_hosts line 1 is not valid UTF-8 (2 lines); each is compared and kept byte for "
       "byte.\n"},
      {"a sequence cut short at the end of the file",
       "h1 k\nh1 k c\xE3\x80",
       {{"h1", 1, "k"}, {"h1", 2, "k"}},
       "known_hosts line 2 is not valid UTF-8 (1 line); it is compared and kept byte for byte.\n"},
      {"in a later block",
       "h1 k\n" + far + "\xFF\nh1 k\n",
       {{"h1", 1, "k"}, {"h1", 4, "k"}},
       "known_hosts line 3 is not valid UTF-8 (1 line); it is compared and kept byte for byte.\n"},
      {"a valid file has no remark", "h1 caf\xC3\xA9 k\n", {{"h1", 1, "caf\xC3\xA9"}}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakePlatform fake;
    const Platform p = fake.platform();
    const auto path = known_hosts_path(p);
    fake.files[path.string()] = c.text;
    ScannedFile scanned = scan_known_hosts(p, fake.console(), path, {"h1"}).value();
    for (HostMatch& m : scanned.matches) {
      m.offset = 0;
    }
    EXPECT_EQ(scanned.matches, c.matches);
    EXPECT_EQ(fake.err, c.err);
    EXPECT_EQ(fake.out, "");
  }
}

TEST(ScanKnownHosts, ReportsUnreadableFilesOnceAndFindsNothing) {
  const struct {
    const char* what;
    std::function<void(FakePlatform&, const std::string&)> setup;
  } cases[] = {
      {"missing", [](FakePlatform&, const std::string&) {}},
      {"a failing read",
       [](FakePlatform& f, const std::string& k) {
         f.files[k] = "h1 k\n";
         f.fail_read = IoError{5, ErrorKind::uncategorized, "Input/output error"};
       }},
      // Whatever their bytes would say, they are not read.
      {"a folder, a FIFO or a device",
       [](FakePlatform& f, const std::string& k) {
         f.files[k] = "h1 k\n";
         f.kinds[k] = FileKind::other;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakePlatform fake;
    const Platform p = fake.platform();
    const auto path = known_hosts_path(p);
    c.setup(fake, path.string());
    const ScannedFile scanned = scan_known_hosts(p, fake.console(), path, {"h1"}).value();
    EXPECT_TRUE(scanned.matches.empty());
    EXPECT_EQ(fake.err, "Failed to read known_hosts file.\n");
    EXPECT_EQ(fake.out, "");
  }
}

// As ssh reads it: a link to the null device is an empty file that is
// never rewritten (it has no stamp).
TEST(ScanKnownHosts, TheNullDeviceReadsAsEmpty) {
  FakePlatform fake;
  const Platform p = fake.platform();
  const auto path = known_hosts_path(p);
  fake.files[path.string()] = "a k\n";
  fake.kinds[path.string()] = FileKind::null_device;
  const ScannedFile scanned = scan_known_hosts(p, fake.console(), path, {"a"}).value();
  EXPECT_TRUE(scanned.matches.empty());
  EXPECT_FALSE(scanned.stamp.has_value());
  EXPECT_EQ(fake.err, "");
}

// The shared lock only keeps another run's rewrite in place from being
// seen half-done: without it the file is read all the same.
TEST(ScanKnownHosts, ReadsAFileWhateverBecameOfItsSharedLock) {
  const Result<LockState> locks[] = {LockState::not_offered,
                                     IoError{5, ErrorKind::uncategorized, "Input/output error"},
                                     // A system's time-out is not another program's lock.
                                     IoError{110, ErrorKind::timed_out, "Connection timed out"}};
  for (const auto& lock : locks) {
    SCOPED_TRACE(lock.ok());
    FakePlatform fake;
    fake.shared_lock = lock;
    const Platform p = fake.platform();
    const auto path = known_hosts_path(p);
    fake.files[path.string()] = "a k\nb k\n";
    const Result<ScannedFile> result = scan_known_hosts(p, fake.console(), path, {"b"});
    ASSERT_TRUE(result.ok());
    const ScannedFile& scanned = result.value();
    ASSERT_EQ(scanned.matches.size(), 1u);
    EXPECT_EQ(scanned.matches[0].line_number, 2u);
    EXPECT_TRUE(scanned.stamp);
    EXPECT_EQ(fake.err, "");
  }
}

TEST(ScanKnownHosts, EmptyFileIsNoFailure) {
  FakePlatform fake;
  const Platform p = fake.platform();
  const auto path = known_hosts_path(p);
  fake.files[path.string()] = "";
  EXPECT_TRUE(scan_known_hosts(p, fake.console(), path, {"a"}).value().matches.empty());
  EXPECT_EQ(fake.err, "");
}

}  // namespace
}  // namespace khprune
