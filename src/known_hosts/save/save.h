// Saving the known-hosts file once the dialogue knows which lines go.
#pragma once

#include <filesystem>
#include <span>

#include "known_hosts/read/match.h"
#include "known_hosts/read/scan.h"
#include "console/console.h"
#include "platform/platform.h"
#include "result/result.h"

namespace khprune {

// With other runs locked out and signals held back, and only while the file
// is still the one scanned: the backup (unless `no_backup`), then the new
// content without the lines of `removed` (matches of `scanned`, ascending),
// every other line trimmed and ended by a bare line feed (a lone line feed
// when none is left). The new content replaces the file whole, by a rename;
// where that would lose the file's hard links or owner, or no new file can
// be made beside it, the file is rewritten in place instead, and a step
// that fails there has the old bytes put back; when that fails too, the
// error says the file may be damaged.
Result<> save_known_hosts(const Platform& platform, const Console& console,
                          const std::filesystem::path& path, const ScannedFile& scanned,
                          std::span<const HostMatch> removed, bool no_backup);

}  // namespace khprune
