// Names for the files a run makes beside others and gives up again: the new
// file that replaces known_hosts while it is written, and a scratch file
// where the system makes no unnamed ones. The same on every system.
#pragma once

#include <filesystem>

#include "result/result.h"

namespace khprune {

// How many fresh names are tried before a name that is taken counts as the error.
inline constexpr int k_temporary_name_attempts = 100;

// `base` with ".khprune-" and six random lower-case letters and digits.
std::filesystem::path temporary_name(const std::filesystem::path& base);

// `make(name)` for fresh temporary names of `base` until it does not fail
// with AlreadyExists (another file has the name), at most
// k_temporary_name_attempts times; what its last call gave. `make` returns
// a Result.
template <class Make>
auto with_temporary_name(const std::filesystem::path& base, Make make) {
  for (int attempt = 1;; ++attempt) {
    auto made = make(temporary_name(base));
    if (made.ok() || !made.error().is_already_exists() || attempt == k_temporary_name_attempts) {
      return made;
    }
  }
}

}  // namespace khprune
