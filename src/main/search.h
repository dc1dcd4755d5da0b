// Which known-hosts files a run reads, each scanned for the targets.
#pragma once

#include <optional>
#include <vector>

#include "cli/options.h"
#include "console/console.h"
#include "known_hosts/searched_file.h"
#include "platform/platform.h"
#include "result/result.h"
#include "targets/ssh_answer.h"
#include "targets/target_list.h"

namespace khprune {

// The file named with -f alone; else, where ssh answered, every file of
// its list that exists (UserKnownHostsFile, then GlobalKnownHostsFile),
// one file once however often it is named; else the home folder's
// .ssh/known_hosts. Each is scanned in that order. The home folder's file
// and the one named with -f are read as they always are, a missing one
// included; one that this user may not write, of the others, is listed
// and left alone. The error is the one that ends the run: a file that
// another program kept locked.
Result<std::vector<SearchedFile>> search_known_hosts(const Platform& platform,
                                                     const Console& console, const Options& options,
                                                     const std::optional<SshView>& view,
                                                     const TargetList& targets);

// "Files searched: a, b", a line for standard error after "No matches
// found"; empty when the home folder's file was all there was.
std::string searched_remark(const Platform& platform, const std::vector<SearchedFile>& files);

}  // namespace khprune
