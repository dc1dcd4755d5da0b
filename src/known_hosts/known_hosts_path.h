// Where the known-hosts file is.
#pragma once

#include <filesystem>

#include "platform/platform.h"

namespace khprune {

// The home directory (or ".") joined with ".ssh/known_hosts".
std::filesystem::path known_hosts_path(const Platform& platform);

}  // namespace khprune
