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

// Backs the file up to its first free backup name: a hard link to the
// locked file `link_from` where one is given and the file system takes it,
// else a copy. The backup's path, or the error. Nothing is said yet: a
// backup is named only once it stays.
Result<std::filesystem::path> create_backup(const Platform& platform,
                                            const std::filesystem::path& path,
                                            const FileLock* link_from = nullptr);

// Removes the backup of a run that then changed nothing; one that cannot be
// removed stays, and is announced.
void take_back_backup(const Platform& platform,
                      const std::function<void(const std::filesystem::path&)>& announce,
                      const std::filesystem::path& backup);

}  // namespace khprune
