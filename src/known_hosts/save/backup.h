// The backup of the known-hosts file: its name, and the link or the copy.
#pragma once

#include <filesystem>

#include <functional>

#include "platform/platform.h"
#include "result/result.h"

namespace khprune {

// The first of known_hosts.old, .old1, .old2, ... beside `path` that is
// free; every run searches from .old upwards, so a gap (say at .old1) is
// reused.
std::filesystem::path first_free_backup_name(const Platform& platform,
                                             const std::filesystem::path& path);

// Backs up a file that is about to be replaced whole, at its first free
// backup name: a hard link to the locked file, which costs nothing whatever
// the size and is exactly the old file once the new one is renamed over it;
// a copy where the file system takes no link (or not across mounts). The
// backup's path, or the error. Nothing is said yet: a backup is named only
// once it stays.
Result<std::filesystem::path> link_backup(const Platform& platform,
                                          const std::filesystem::path& path, const FileLock& lock);

// Backs up a file that is about to be rewritten in place, at its first free
// backup name: always a copy, since a link would be the same file and
// change with it. The backup's path, or the error; nothing is said yet.
Result<std::filesystem::path> copy_backup(const Platform& platform,
                                          const std::filesystem::path& path);

// Removes the backup of a run that then changed nothing; one that cannot be
// removed stays, and is announced.
void take_back_backup(const Platform& platform,
                      const std::function<void(const std::filesystem::path&)>& announce,
                      const std::filesystem::path& backup);

}  // namespace khprune
