// Locating the known-hosts file and scanning it for the lines that name a target.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "known_hosts/match.h"
#include "platform/platform.h"
#include "targets/target_list.h"

namespace khprune {

// What a scan keeps of the file: never its lines, only what the listing and
// the rewrite need.
struct ScannedFile {
  std::vector<HostMatch> matches;  // by line number, ascending
  // Where the first line starts that the rewrite cannot keep as it is
  // (see Line::as_written); the file's size when there is none.
  std::uint64_t first_change = 0;
  std::uint64_t size = 0;
  std::optional<FileStamp> stamp;  // the file's state when it was read
};

// The home directory (or ".") joined with ".ssh/known_hosts".
std::filesystem::path known_hosts_path(const Platform& platform);

// The matches for `targets` among the file's lines (numbered from 1, blank
// ones included). A file that cannot be read, or is not valid UTF-8 as a
// whole, gets a remark on standard error and counts as empty.
ScannedFile scan_known_hosts(const Platform& platform, const std::filesystem::path& path,
                             const TargetList& targets);

// The same scan over text in memory (with no stamp), silent when it is not UTF-8.
ScannedFile scan_text(std::string_view text, const TargetList& targets);

}  // namespace khprune
