// The new content of the known-hosts file, made from the old one as it is
// read again, without the removed lines and with every other line trimmed
// and ended by a bare line feed. Pure over a reader and a writer, so it is
// tested and fuzzed without the platform.
#pragma once

#include <cstdint>
#include <span>

#include "known_hosts/read/match.h"
#include "known_hosts/read/scan.h"
#include "platform/platform.h"
#include "result/result.h"

namespace khprune {

// How far a rewrite got: the end of what it wrote, and whether it tried to
// set the length (after which the length may differ).
struct Progress {
  std::uint64_t end = 0;
  bool truncate_tried = false;
};

// True when `offset` starts a line of the file as it is now.
bool starts_a_line(const ReadAt& read_at, std::uint64_t offset);

// The new content from `start` (a line start, where the first byte
// changes), read with `read_at` and written with `write_at` from
// `progress.end` on, to a new file or over the old one: in place every kept
// byte moves to a lower offset or stays, so the forward copy never
// overwrites what it has yet to read. `removed` are matches of `scanned`,
// ascending, from `start` on. The bytes read are not trusted: a program
// that takes no lock may have written anything since the scan, so what no
// longer reads as the scanned file stops the rewrite (changed_since_read).
Result<> write_new_content(const ReadAt& read_at, const WriteAt& write_at,
                           const ScannedFile& scanned, std::span<const HostMatch> removed,
                           std::uint64_t start, Progress& progress);

// The length of the listed line at `match.offset`, with its line feed, once
// it is seen to be that line: it starts a line and names the listed host.
Result<std::uint64_t> listed_line_length(const ReadAt& read_at, const HostMatch& match);

}  // namespace khprune
