// The wait for a lock that another program holds, the same on both systems:
// tried again and again, told once it lasts, given up at the bound.
#pragma once

#include <algorithm>
#include <chrono>
#include <optional>
#include <thread>

#include "platform/platform.h"

namespace khprune {

// The longest pause between two tries of a lock another holds.
inline constexpr std::chrono::milliseconds k_longest_lock_pause{50};

// A lock not had by the bound of a LockWait.
inline IoError lock_wait_timed_out() {
  return fixed_error(ErrorKind::lock_not_had_in_time, "the lock was not had in time");
}

// Calls `try_once` (which gives the lock's state, or none while another
// holds it) until it gives one: at once, then after pauses that grow to
// 50 ms, so a lock let go is seen within 50 ms. `wait.notice` runs once the
// wait has lasted `wait.notice_after`; from `wait.give_up_after` on, the
// state is lock_wait_timed_out(). `now` and `sleep` are the clock's, but in
// tests.
template <class TryOnce, class Now, class Sleep>
Result<LockState> wait_for_lock(const TryOnce& try_once, const LockWait& wait, const Now& now,
                                const Sleep& sleep) {
  const auto started = now();
  bool noticed = false;
  std::chrono::milliseconds pause{1};
  for (;;) {
    if (std::optional<Result<LockState>> state = try_once()) {
      return std::move(*state);
    }
    const auto waited = now() - started;
    if (waited >= wait.give_up_after) {
      return lock_wait_timed_out();
    }
    if (!noticed && waited >= wait.notice_after) {
      noticed = true;
      if (wait.notice) {
        wait.notice();
      }
    }
    sleep(pause);
    pause = std::min(pause * 2, k_longest_lock_pause);
  }
}

template <class TryOnce>
Result<LockState> wait_for_lock(const TryOnce& try_once, const LockWait& wait) {
  return wait_for_lock(
      try_once, wait, [] { return std::chrono::steady_clock::now(); },
      [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); });
}

}  // namespace khprune
