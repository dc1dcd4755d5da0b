#include "known_hosts/lock_patience.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <vector>

namespace khprune {
namespace {

using std::chrono::milliseconds;

// What the wait promises, said here and not taken from its own constant: a
// lock let go is seen within 50 ms, and the give-up and the word come no
// later than that past their times.
constexpr milliseconds k_promised_lag{50};

// The wait on a clock of its own, which only the pauses move: another
// holder that lets go at `released_at` (or never), and what the wait did.
struct VirtualWait {
  std::optional<milliseconds> released_at;
  milliseconds clock{0};
  std::vector<milliseconds> pauses;
  std::optional<milliseconds> noticed_at;
  milliseconds returned_at{0};

  Result<LockState> run(milliseconds notice_after, milliseconds give_up_after) {
    Result<LockState> state = wait_for_lock(
        [this]() -> Result<LockState> {
          return released_at && clock >= *released_at ? LockState::held : LockState::busy;
        },
        LockPatience{notice_after, give_up_after}, [this] { noticed_at = clock; },
        [this] { return clock; },
        [this](milliseconds pause) {
          pauses.push_back(pause);
          clock += pause;
        });
    returned_at = clock;
    return state;
  }
};

// A lock let go at any moment is had within the longest pause, however
// long the wait has gone on; the pauses never pass their cap.
TEST(WaitForLock, SeesALockLetGoWithinTheLongestPause) {
  for (const milliseconds released :
       {milliseconds(0), milliseconds(3), milliseconds(900), milliseconds(2000), milliseconds(9000),
        milliseconds(29990)}) {
    SCOPED_TRACE(released.count());
    VirtualWait w;
    w.released_at = released;
    const Result<LockState> state = w.run(milliseconds(1000), milliseconds(30000));
    ASSERT_TRUE(state.ok());
    EXPECT_GE(w.returned_at, released);
    EXPECT_LE(w.returned_at - released, k_promised_lag);
    for (const milliseconds pause : w.pauses) {
      EXPECT_LE(pause, k_promised_lag);
    }
    EXPECT_EQ(w.noticed_at.has_value(), released > milliseconds(1000));
  }
}

// Never let go: told once after the notice's time, given up at the bound,
// and no later than a pause past it.
TEST(WaitForLock, GivesUpAtTheBoundAndTellsOnce) {
  VirtualWait w;
  const Result<LockState> state = w.run(milliseconds(1000), milliseconds(30000));
  ASSERT_FALSE(state.ok());
  EXPECT_TRUE(state.error().is_lock_not_had_in_time());
  EXPECT_GE(w.returned_at, milliseconds(30000));
  EXPECT_LE(w.returned_at, milliseconds(30000) + k_promised_lag);
  ASSERT_TRUE(w.noticed_at.has_value());
  EXPECT_GE(*w.noticed_at, milliseconds(1000));
  EXPECT_LE(*w.noticed_at, milliseconds(1000) + k_promised_lag);

  // No wait: one try, no pause, no word.
  VirtualWait none;
  EXPECT_FALSE(none.run(milliseconds(0), milliseconds(0)).ok());
  EXPECT_TRUE(none.pauses.empty());
}

// A try that fails, or finds no lock offered, ends the wait at once: only
// a lock that another holds is tried again.
TEST(WaitForLock, TriesAgainOnlyWhileAnotherHoldsTheLock) {
  const Result<LockState> answers[] = {LockState::not_offered,
                                       IoError{5, ErrorKind::uncategorized, "Input/output error"}};
  for (const Result<LockState>& answer : answers) {
    int tries = 0;
    milliseconds clock{0};
    const Result<LockState> state = wait_for_lock(
        [&] {
          ++tries;
          return tries == 1 ? Result<LockState>(LockState::busy) : answer;
        },
        LockPatience{}, [] {}, [&] { return clock; }, [&](milliseconds pause) { clock += pause; });
    EXPECT_EQ(tries, 2);
    EXPECT_EQ(state.ok(), answer.ok());
    EXPECT_EQ(clock, milliseconds(1));
  }
}

}  // namespace
}  // namespace khprune
