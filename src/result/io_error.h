// The error record that ends a run, and its diagnostic description.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace khprune {

// What kind of failure an error is. Code decides by these, never by the
// printed names, which kind_name gives.
enum class ErrorKind {
  not_found,
  permission_denied,
  already_exists,
  is_a_directory,
  not_a_directory,
  storage_full,
  quota_exceeded,
  read_only_filesystem,
  file_too_large,
  interrupted,
  invalid_input,
  invalid_filename,
  filesystem_loop,
  resource_busy,
  executable_file_busy,
  crosses_devices,
  too_many_links,
  out_of_memory,
  would_block,
  broken_pipe,
  timed_out,
  unsupported,
  uncategorized,
  write_zero,
  invalid_data,
  unexpected_eof,
  other,
  // A file that is no longer the one scanned; printed as Other.
  changed_since_read,
  // A lock that another program held past the wait's bound; printed as
  // TimedOut, told apart from a system's own time-out.
  lock_not_had_in_time,
};

// The printed name of a kind: "NotFound", ..., "Other".
const char* kind_name(ErrorKind kind);

struct IoError {
  IoError() = default;
  IoError(std::optional<std::int64_t> code, ErrorKind kind, std::string message)
      : code(code), kind(kind), message(std::move(message)) {}

  bool is_already_exists() const { return kind == ErrorKind::already_exists; }
  bool is_changed_since_read() const { return kind == ErrorKind::changed_since_read; }
  bool is_lock_not_had_in_time() const { return kind == ErrorKind::lock_not_had_in_time; }

  std::optional<std::int64_t> code;  // the OS error number; none for fixed texts
  ErrorKind kind = ErrorKind::uncategorized;
  std::string message;  // the OS text for the code, or a fixed text
  // What the user must also know, printed after the report (for instance
  // that the file may be damaged and where its backup is); empty for most.
  std::string follow_up;
};

// An error the system reported, its text cut of trailing White_Space.
IoError system_error(std::int64_t code, ErrorKind kind, std::string message);

// An error of the program's own, with a fixed text.
IoError fixed_error(ErrorKind kind, std::string message);

// A write that accepted no bytes.
IoError write_zero();

// Text (a line, an answer) that is not valid UTF-8.
IoError not_utf8();

// A copy of a file range that met the file's end before the range's.
IoError copy_ended_early();

// The file is no longer the one that was scanned: another program changed
// or replaced it.
IoError changed_since_read();

// `error`, telling that the incomplete backup at `shown_path` could not be
// removed after it.
IoError backup_left_behind(IoError error, const std::string& shown_path);

// `Os { code: N, kind: K, message: "M" }` or `Error { kind: K, message: "M" }`.
std::string describe(const IoError& error);

}  // namespace khprune
