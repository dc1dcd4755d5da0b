// What a save makes of the lock on known_hosts: whether the path still
// names the locked file and with what stamp, and the facts that choose
// between replacing the file and rewriting it in place.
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

// What decides between replacing the locked file and rewriting it in place.
struct ReplacementFacts {
  std::uint64_t links = 1;         // its hard links
  bool owner_can_be_given = true;  // a new file can get its owner and group
  bool rename_allowed = true;      // no other program's handle stops a rename over it
  bool writable = true;            // the user may write the file itself
  bool path_resolved = true;       // where it lives, links resolved, is known
};

ReplacementFacts replacement_facts(const Platform& platform, const std::filesystem::path& path,
                                   const FileLock& lock);

}  // namespace khprune
