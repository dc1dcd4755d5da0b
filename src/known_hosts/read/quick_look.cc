#include "known_hosts/read/quick_look.h"

namespace khprune {

TargetPatterns::TargetPatterns(const TargetList& targets, bool hashed_names)
    : hashed_names(hashed_names) {
  static_assert(k_hashed_name_size < 64);
  if (hashed_names) {
    short_lengths |= std::uint64_t{1} << k_hashed_name_size;
  }
  for (const std::string& target : targets) {
    texts.emplace_back(target);
    if (target.size() < 64) {
      short_lengths |= std::uint64_t{1} << target.size();
    } else {
      any_long = true;
    }
  }
}

}  // namespace khprune
