// Whether the file a save is about to change is still the one that was
// scanned: the one rule every step of a save checks before it writes,
// commits or reports.
#pragma once

#include <optional>

#include "known_hosts/read/scan.h"
#include "platform/platform.h"

namespace khprune {

// What became of the file since it was scanned.
enum class SinceScan {
  unchanged,   // the path names the locked file still, under the scan's stamp
  changed,     // another file has the path, or none does; or another stamp
  cannot_say,  // the system cannot say (see FileLock for when), or the scan could not
};

// Whether a new link's change time counts. A backup link sets the file's
// change time and nothing else, so after it that alone may differ.
enum class ChangeTime { counts, may_differ };

// Of the locked file and its path.
SinceScan since_scan(const FileLock& lock, const ScannedFile& scanned,
                     ChangeTime change_time = ChangeTime::counts);

// Of a stamp read from a handle of the file's own (the rewrite's).
SinceScan since_scan(const std::optional<FileStamp>& stamp, const ScannedFile& scanned,
                     ChangeTime change_time = ChangeTime::counts);

}  // namespace khprune
