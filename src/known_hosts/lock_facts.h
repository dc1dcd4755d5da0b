// What a save makes of the lock on known_hosts: whether the path still
// names the locked file, and with what stamp.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <variant>

#include "known_hosts/scan.h"
#include "platform/platform.h"

namespace khprune {

// What the lock's path names now, in its three cases.
struct SameFile {  // the locked file still, stamped so
  FileStamp stamp;
};
struct AnotherOrNone {};  // another file, or nothing
struct CannotSay {};      // the system cannot say (see FileLock for when)
using LockedFileNow = std::variant<SameFile, AnotherOrNone, CannotSay>;

LockedFileNow locked_file_now(const FileLock& lock);

// Whether a new link's change time counts (see still_as_scanned).
enum class ChangeTime { counts, may_differ };

// True when the path still names the locked file and its stamp is the
// scan's; with ChangeTime::may_differ its change time (which a new link to
// it sets) may be another. False when the system cannot say.
bool still_as_scanned(const FileLock& lock, const ScannedFile& scanned,
                      ChangeTime change_time = ChangeTime::counts);

}  // namespace khprune
