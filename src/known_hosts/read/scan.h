// Scanning the known-hosts file for the lines that name a target.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "known_hosts/read/lines.h"
#include "known_hosts/read/match.h"
#include "console/console.h"
#include "platform/platform.h"
#include "targets/target_list.h"

namespace khprune {

// The lines of a file that are not UTF-8 (an old editor's Latin-1, say):
// they are compared and kept byte for byte, as ssh reads them.
struct NotUtf8Lines {
  std::uint64_t first = 0;  // the first one's number; 0 when there is none
  std::uint64_t count = 0;
};

// What a scan keeps of the file: never its lines, only what the listing and
// the rewrite need.
struct ScannedFile {
  std::vector<HostMatch> matches;  // by line number, ascending
  // Where the first line starts that the rewrite cannot keep as it is
  // (see Line::as_written); the file's size when there is none.
  std::uint64_t first_change = 0;
  std::uint64_t size = 0;
  std::optional<FileStamp> stamp;  // the file's state when it was read
  NotUtf8Lines not_utf8;
};

// Told when hashed names could not be compared with the targets: the
// system's HMAC failed (its first error), and from then on a hashed name
// names no target.
using HashedNamesFailed = std::function<void(const IoError&)>;

// The matches for `targets` among the file's lines (numbered from 1, blank
// ones included), hashed names among them. A file that cannot be read gets
// a remark on standard error and counts as empty; so do hashed names when
// the system's HMAC fails. Lines that are not UTF-8 get one remark. A file that
// another program keeps locked is waited for, with word after a second;
// after 30 seconds the run ends with the error.
// `unreadable` is the remark for a file that cannot be read.
Result<ScannedFile> scan_known_hosts(
    const Platform& platform, const Console& console, const std::filesystem::path& path,
    const TargetList& targets, std::string_view unreadable = "Failed to read known_hosts file.\n");

// The scan over any reader (with no stamp), in blocks of `block_bytes` or of
// a longer line: the findings, or the read's error. Hashed names are
// compared through an HMAC that `new_hmac` makes, keyed with each one's
// salt; without one, only as text. A failure of the HMAC is told to
// `hashed_names_failed`, once, as the scan ends.
Result<ScannedFile> scan_lines(const ReadAt& read_at, const TargetList& targets,
                               const NewHmacSha1& new_hmac, std::size_t block_bytes = k_block_bytes,
                               const HashedNamesFailed& hashed_names_failed = {});

// "known_hosts line N is not valid UTF-8 (...)", a line of standard error.
std::string not_utf8_remark(const NotUtf8Lines& lines);

}  // namespace khprune
