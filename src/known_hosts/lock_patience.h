// How long a run waits for a lock on known_hosts that another program
// holds, and what it says meanwhile. Runs of this program hold their locks
// for moments, so a wait of a second means another program.
#pragma once

#include <chrono>
#include <filesystem>

#include "console/console.h"
#include "platform/platform.h"
#include "result/result.h"

namespace khprune {

inline constexpr std::chrono::seconds k_lock_notice_after{1};
inline constexpr std::chrono::seconds k_lock_give_up_after{30};

// After a second, says on standard error which file is locked and that the
// run waits; gives up after 30 seconds.
LockWait lock_patience(const Platform& platform, const Console& console,
                       const std::filesystem::path& path);

// `error`, told in the user's words when it is a lock not had in time
// (lock_not_had_in_time); any other error, a system's TimedOut too, as it is.
IoError worded_lock_error(IoError error, const Platform& platform,
                          const std::filesystem::path& path);

}  // namespace khprune
