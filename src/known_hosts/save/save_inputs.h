// What every step of a save works from, built once when the lock is had.
#pragma once

#include <filesystem>
#include <functional>
#include <span>

#include "known_hosts/read/match.h"
#include "known_hosts/read/scan.h"
#include "console/console.h"
#include "platform/platform.h"

namespace khprune {

struct SaveInputs {
  const Platform& platform;
  const std::filesystem::path& path;   // known_hosts, as the run names it
  const FileLock& lock;                // on it, held for the whole save
  const ScannedFile& scanned;          // what the scan saw of it
  std::span<const HostMatch> removed;  // the matches that go, ascending
  bool no_backup = false;
  // Says that a backup stays ("Backup created at: ..." to the user).
  std::function<void(const std::filesystem::path& backup)> announce_backup;
  // Where a wait for another program's lock is told.
  const Console& console;
};

}  // namespace khprune
