// The texts one run compares host patterns with.
#pragma once

#include <optional>
#include <string>

#include "targets/ssh_answer.h"
#include "targets/target_list.h"

namespace khprune {

struct Platform;
struct Console;

// The target as typed; the names ssh checks for it (its HostKeyAlias and
// HostName, from `view`), or without ssh the host the target names
// (user@host, [host]:port); the expansion of that host (expand_target);
// and on a port other than 22 each of these also as ssh
// stores it there, [name]:port. A port the user typed ([host]:port) is
// meant: then only those forms. Lower-case spellings follow each.
TargetList targets_for(const Platform& platform, const Console& console, const std::string& target,
                       const std::optional<SshView>& view);

}  // namespace khprune
