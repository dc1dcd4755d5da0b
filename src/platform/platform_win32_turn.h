// The turn that runs of this program take on one file on Windows.
#pragma once

#include <filesystem>
#include <memory>

#include "platform/platform.h"

namespace khprune::win32 {

// Waits for this run's turn on the file: a named mutex, not a lock on the
// file itself, because Windows renames over no open file, so a run that
// waits must hold no handle on it. A turn that a run ended by force left
// is taken over.
Result<std::shared_ptr<void>> wait_for_turn(const std::filesystem::path& real_path,
                                            const LockWait& wait);

}  // namespace khprune::win32
