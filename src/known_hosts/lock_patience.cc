#include "known_hosts/lock_patience.h"

#include <string>

namespace khprune {

IoError lock_wait_timed_out() {
  return fixed_error(ErrorKind::lock_not_had_in_time, "the lock was not had in time");
}

void tell_of_lock_wait(const Platform& platform, const Console& console,
                       const std::filesystem::path& path) {
  console.write_err(platform.display_path(path) +
                    " is locked by another program; waiting for it (at most " +
                    std::to_string(k_lock_give_up_after.count()) + " seconds).\n");
}

IoError worded_lock_error(IoError error, const Platform& platform,
                          const std::filesystem::path& path) {
  // Only the program's own wait gets these words; a system's time-out (a
  // network file system's, say) is reported as itself.
  if (!error.is_lock_not_had_in_time()) {
    return error;
  }
  return fixed_error(ErrorKind::lock_not_had_in_time,
                     platform.display_path(path) + " stayed locked by another program for " +
                         std::to_string(k_lock_give_up_after.count()) +
                         " seconds; nothing was changed");
}

}  // namespace khprune
