// How a run waits for a lock on known_hosts that another program holds:
// the seam only tries a lock once, and the waiting is all here, the same
// for the scan's shared lock, the save's lock and the rewrite's. Runs of
// this program hold their locks for moments, so a wait of a second means
// another program.
#pragma once

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>

#include "console/console.h"
#include "platform/platform.h"
#include "result/result.h"

namespace khprune {

inline constexpr std::chrono::seconds k_lock_notice_after{1};
inline constexpr std::chrono::seconds k_lock_give_up_after{30};
// The longest pause between two tries of a lock another holds.
inline constexpr std::chrono::milliseconds k_longest_lock_pause{50};

// How long a wait goes on before it is told of, and before it gives up.
struct LockPatience {
  std::chrono::milliseconds notice_after = k_lock_notice_after;
  std::chrono::milliseconds give_up_after = k_lock_give_up_after;
};

// Whether one try found the lock held by another.
inline bool is_busy(LockState state) { return state == LockState::busy; }
inline bool is_busy(const std::optional<FileLock>& lock) { return !lock.has_value(); }

// A lock not had by the end of the patience.
IoError lock_wait_timed_out();

// Calls `try_once` until it finds the lock not busy, or fails: at once,
// then after pauses that grow to 50 ms, so a lock let go is seen within
// 50 ms. `notice` runs once the wait has lasted `patience.notice_after`;
// from `patience.give_up_after` on, the answer is lock_wait_timed_out().
// `now` and `sleep` are a clock's: the platform's, or a test's.
template <class TryOnce, class Notice, class Now, class Sleep>
auto wait_for_lock(const TryOnce& try_once, const LockPatience& patience, const Notice& notice,
                   const Now& now, const Sleep& sleep) -> decltype(try_once()) {
  const auto started = now();
  bool noticed = false;
  std::chrono::milliseconds pause{1};
  for (;;) {
    auto tried = try_once();
    if (!tried.ok() || !is_busy(tried.value())) {
      return tried;
    }
    const auto waited = now() - started;
    if (waited >= patience.give_up_after) {
      return lock_wait_timed_out();
    }
    if (!noticed && waited >= patience.notice_after) {
      noticed = true;
      notice();
    }
    sleep(pause);
    pause = std::min(pause * 2, k_longest_lock_pause);
  }
}

// "FILE is locked by another program; waiting for it (at most 30
// seconds).", a line of standard error.
void tell_of_lock_wait(const Platform& platform, const Console& console,
                       const std::filesystem::path& path);

// `error`, told in the user's words when it is a lock not had in time
// (lock_not_had_in_time); any other error, a system's TimedOut too, as it is.
IoError worded_lock_error(IoError error, const Platform& platform,
                          const std::filesystem::path& path);

// A run's wait for a lock on the file at `path`, on the platform's clock:
// told of after a second, given up after 30 seconds with an error in the
// user's words.
template <class TryOnce>
auto wait_for_lock_on(const Platform& platform, const Console& console,
                      const std::filesystem::path& path, const TryOnce& try_once)
    -> decltype(try_once()) {
  auto had = wait_for_lock(
      try_once, LockPatience{}, [&] { tell_of_lock_wait(platform, console, path); },
      platform.steady_now, platform.pause);
  if (!had.ok()) {
    return worded_lock_error(std::move(had).error(), platform, path);
  }
  return had;
}

}  // namespace khprune
