#include "known_hosts/known_hosts_path.h"

namespace khprune {

std::filesystem::path known_hosts_path(const Platform& platform) {
  std::filesystem::path home = platform.home_directory().value_or(std::filesystem::path("."));
  // operator/ adds the preferred separator only when the home is not empty
  // and does not already end in one.
  return home / ".ssh/known_hosts";
}

}  // namespace khprune
