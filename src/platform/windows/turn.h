// The turn that runs of this program take on one file on Windows.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "platform/platform.h"

namespace khprune::win32 {

// One try of this run's turn on the file: a named mutex, not a lock on the
// file itself, because Windows renames over no open file, so a run that
// waits must hold no handle on it. None while another run has it; the turn
// is this run's until the last copy of what it gives goes. A turn that a
// run ended by force left is taken over.
Result<std::optional<std::shared_ptr<void>>> try_turn(const std::filesystem::path& real_path);

}  // namespace khprune::win32
