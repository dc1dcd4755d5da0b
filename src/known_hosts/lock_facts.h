// What a save makes of the lock on known_hosts: whether the path still
// names the locked file and with what stamp, and the facts that choose
// between replacing the file and rewriting it in place.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "platform/platform.h"

namespace khprune {

// The locked file's stamp now, and whether its path still names it.
struct StampNow {
  PathNames path = PathNames::locked_file;
  FileStamp stamp;  // of the locked file; meant only with PathNames::locked_file
};

// None when the system cannot say (see FileLock for when that is).
std::optional<StampNow> stamp_now(const FileLock& lock);

// The stamp when the path still names the locked file; else none.
std::optional<FileStamp> stamp_if_locked_file(const std::optional<StampNow>& now);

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
