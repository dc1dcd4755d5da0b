// The backup copy and the rewrite of the known-hosts file.
#pragma once

#include <filesystem>
#include <span>

#include "known_hosts/match.h"
#include "known_hosts/scan.h"
#include "platform/platform.h"

namespace khprune {

// Backs the file up to the first free name of known_hosts.old, .old1,
// .old2, ... and prints "Backup created at: ...": a hard link to the locked
// file `link_from` where one is given and the file system takes it, else a
// copy. The backup's path, or the error.
Result<std::filesystem::path> create_backup(const Platform& platform,
                                            const std::filesystem::path& path,
                                            const FileLock* link_from = nullptr);

// What both dialogues do once they know which lines go. With other runs
// locked out and signals held back, and only while the file is still the
// one scanned: the backup (unless `no_backup`), then the new content without
// the lines of `removed` (matches of `scanned`, ascending), every other line
// trimmed and ended by a bare line feed (a lone line feed when none is
// left). The new content replaces the file whole, by a rename; where that
// would lose the file's hard links or owner, or no new file can be made
// beside it, the file is rewritten in place instead, and a step that fails
// there has the old bytes put back; when that fails too, the error says the
// file may be damaged.
Result<> save_known_hosts(const Platform& platform, const std::filesystem::path& path,
                          const ScannedFile& scanned, std::span<const HostMatch> removed,
                          bool no_backup);

}  // namespace khprune
