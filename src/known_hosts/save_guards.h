// The checks a save makes before it writes: the file is still the one that
// was scanned, and the lock on it was had.
#pragma once

#include <optional>

#include "platform/platform.h"
#include "result/result.h"

namespace khprune {

// True when both stamps are known and equal.
bool is_unchanged(const std::optional<FileStamp>& now, const std::optional<FileStamp>& loaded);

// The same, but for the change time, which a new link to the file sets.
bool same_but_change_time(const std::optional<FileStamp>& now,
                          const std::optional<FileStamp>& before);

}  // namespace khprune
