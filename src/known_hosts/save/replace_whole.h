// The replacement of the known-hosts file whole: the new content goes to a
// new file beside it, which is flushed and renamed over it, so a crash at
// any moment leaves the old file or the new one.
#pragma once

#include "known_hosts/save/save_inputs.h"
#include "platform/platform.h"
#include "result/result.h"

namespace khprune {

// Writes the new content to `next` (the lines kept as written are copied
// inside the kernel), finishes it, checks that nobody changed the locked
// file, links the backup to the old file (unless `no_backup`) and commits.
// A step that failed on a file another program changed meanwhile is
// reported as that change.
Result<> replace_known_hosts(const SaveInputs& save, const Replacement& next);

}  // namespace khprune
