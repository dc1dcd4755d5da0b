// The rewrite of the known-hosts file over its own bytes, for a file that a
// replacement would lose something of (its hard links, its owner): every
// step that fails has the old bytes put back and read back.
#pragma once

#include <cstdint>

#include "known_hosts/save_inputs.h"
#include "result/result.h"

namespace khprune {

// Backs the file up (a copy, unless `save.no_backup`) and rewrites the
// locked file in place from `start`, the first byte that changes. The old
// bytes a failed step is undone from come from the backup, else from a
// scratch copy of the part that changes; when the restore fails too, the
// error says the file may be damaged.
Result<> rewrite_in_place(const SaveInputs& save, std::uint64_t start);

}  // namespace khprune
