// The parts of the real platform, each filled in by this system's file for
// that concern; real_platform() puts them together. Only src/platform/
// includes this.
#pragma once

#include "platform/platform.h"

namespace khprune {

// The kind name of an error number of this platform (errno on POSIX, a
// Windows error code on Windows); uncategorized for the codes it does not know.
ErrorKind os_error_kind(std::int64_t code);

// What the process needs before the first operation.
void set_up_process();

// read_stream, write_stream and hold_signals.
void add_console_operations(Platform& p);

// home_directory, open_for_reading, exists, copy_file, may_write,
// remove_file, try_lock_file, open_scratch_file, temporary_folder,
// display_path and path_from_text.
void add_file_operations(Platform& p);

// resolve and reverse_name.
void add_resolver_operations(Platform& p);

// new_hmac_sha1.
void add_crypto_operations(Platform& p);

// find_program and run_program.
void add_program_operations(Platform& p);

}  // namespace khprune
