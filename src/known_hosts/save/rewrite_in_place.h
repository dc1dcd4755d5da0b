// The rewrite of the known-hosts file over its own bytes, for a file that
// save.cc does not replace: one a replacement would lose something of (its
// hard links, its owner, a rename another program refuses), one the user
// made read-only (whose opening for writing is then refused, as a write
// would be), one whose real place the system cannot say, and one beside
// which no new file can be made. Every step that fails has the old bytes
// put back and read back.
#pragma once

#include <cstdint>

#include "known_hosts/save/save_inputs.h"
#include "result/result.h"

namespace khprune {

// Backs the file up (a copy, unless `save.no_backup`) and rewrites the
// locked file in place from `start`, the first byte that changes. The old
// bytes a failed step is undone from come from the backup, else from a
// scratch copy of the part that changes; when the restore fails too, the
// error says the file may be damaged.
Result<> rewrite_in_place(const SaveInputs& save, std::uint64_t start);

}  // namespace khprune
