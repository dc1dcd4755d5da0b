// Removing lines, the backup copy and the rewrite of the known-hosts file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "known_hosts/load.h"
#include "platform/platform.h"

namespace khprune {

// Removes the lines whose numbers (in the list as it stood before the call)
// occur in `numbers`; 0, numbers past the end and repeats are ignored.
void remove_line_numbers(LineList& list, std::span<const std::uint64_t> numbers);

// Copies the file to the first free name of known_hosts.old, .old1, .old2, ...
// and prints "Backup created at: ...". The backup's path, or the copy's error.
std::variant<std::filesystem::path, IoError> create_backup(const Platform& platform,
                                                           const std::filesystem::path& path);

// The text to write, the lines joined by LF with a final LF (a lone LF for
// an empty list), as views: kept lines that stand with their LF in the loaded
// text come as one span of it, so nothing is copied.
std::vector<std::string_view> known_hosts_pieces(const LineList& list);

// The same text as one string.
std::string known_hosts_text(const LineList& list);

// Writes the list over the open file from offset 0 and cuts it to that
// length, then flushes it. When a step fails, the bytes of `old` (what the
// file held) are put back and checked; if that fails too, the error says
// that the file may be damaged, naming `backup` when there is one.
std::optional<IoError> write_known_hosts(const RewriteFile& file, const LineList& list,
                                         std::string_view old, const std::string& backup);

// What both dialogues do once lines are removed from the list. With other
// runs locked out and signals held back: the backup (unless `no_backup`) and
// the rewrite, each only while the file is still the one that was loaded.
std::optional<IoError> save_known_hosts(const Platform& platform, const std::filesystem::path& path,
                                        const LineList& list, bool no_backup);

}  // namespace khprune
