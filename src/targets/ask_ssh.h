// Asking the system's ssh what it makes of the target.
#pragma once

#include <optional>
#include <string>

#include "targets/ssh_answer.h"

namespace khprune {

struct Platform;
struct Console;

// ssh's view of the target, from `ssh -G` found on PATH, for a target that
// ssh takes as a destination. None, silently, when there is no ssh or the
// target is no destination; none with one remark on standard error when
// ssh's answer fails (its status, the time or size bound, not its -G form).
std::optional<SshView> ask_ssh(const Platform& platform, const Console& console,
                               const std::string& target);

}  // namespace khprune
