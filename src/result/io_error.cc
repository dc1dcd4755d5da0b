/*
 * Builds the error records and turns them into diagnostic text. System errors carry a code and a
 * trimmed message, while the program's own go through fixed_error and carry no code. That presence
 * or absence of a code later decides which form describe writes. The follow-up text stays outside
 * describe, so whoever reports an error has to print it separately.
 */
#include "result/io_error.h"

#include <utility>

#include "text/unicode.h"

namespace khprune {

namespace {

// Escapes only the double quote and the backslash, so a line feed in the text passes through
// unchanged. For example, c\d becomes "c\\d", with the outer quotes added.
std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
    }
    out += c;
  }
  out += '"';
  return out;
}

}  // namespace

const char* kind_name(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::not_found: return "NotFound";
    case ErrorKind::permission_denied: return "PermissionDenied";
    case ErrorKind::already_exists: return "AlreadyExists";
    case ErrorKind::is_a_directory: return "IsADirectory";
    case ErrorKind::not_a_directory: return "NotADirectory";
    case ErrorKind::storage_full: return "StorageFull";
    case ErrorKind::quota_exceeded: return "QuotaExceeded";
    case ErrorKind::read_only_filesystem: return "ReadOnlyFilesystem";
    case ErrorKind::file_too_large: return "FileTooLarge";
    case ErrorKind::interrupted: return "Interrupted";
    case ErrorKind::invalid_input: return "InvalidInput";
    case ErrorKind::invalid_filename: return "InvalidFilename";
    case ErrorKind::filesystem_loop: return "FilesystemLoop";
    case ErrorKind::resource_busy: return "ResourceBusy";
    case ErrorKind::executable_file_busy: return "ExecutableFileBusy";
    case ErrorKind::crosses_devices: return "CrossesDevices";
    case ErrorKind::too_many_links: return "TooManyLinks";
    case ErrorKind::out_of_memory: return "OutOfMemory";
    case ErrorKind::would_block: return "WouldBlock";
    case ErrorKind::broken_pipe: return "BrokenPipe";
    case ErrorKind::timed_out: return "TimedOut";
    case ErrorKind::unsupported: return "Unsupported";
    case ErrorKind::uncategorized: return "Uncategorized";
    case ErrorKind::write_zero: return "WriteZero";
    case ErrorKind::invalid_data: return "InvalidData";
    case ErrorKind::unexpected_eof: return "UnexpectedEof";
    case ErrorKind::other:
    // Shares its printed name with other, so the two can be told apart only by the kind itself.
    case ErrorKind::changed_since_read: return "Other";
    case ErrorKind::lock_not_had_in_time: return "TimedOut";
  }
  // Reached only by a value outside the enumerators, as each of them has a case above. Without a
  // default label, a compiler that checks enum switches can point out a new kind that lacks one.
  return "Uncategorized";
}

IoError system_error(std::int64_t code, ErrorKind kind, std::string message) {
  // A message that is not valid UTF-8 is kept byte for byte, without trimming.
  if (is_valid_utf8(message)) {
    const std::string_view kept = trim_white_space(message);
    // The kept view points into message, so its offset is the length of the leading space. Adding
    // it back cuts only the end: two spaces before 13 kept bytes give a size of 15, and the front
    // stays.
    message.resize(static_cast<std::size_t>(kept.data() - message.data()) + kept.size());
  }
  return IoError{code, kind, std::move(message)};
}

IoError fixed_error(ErrorKind kind, std::string message) {
  return IoError{std::nullopt, kind, std::move(message)};
}

IoError write_zero() { return fixed_error(ErrorKind::write_zero, "failed to write whole buffer"); }

IoError not_utf8() {
  return fixed_error(ErrorKind::invalid_data, "stream did not contain valid UTF-8");
}

IoError copy_ended_early() {
  return fixed_error(ErrorKind::unexpected_eof, "failed to fill whole buffer");
}

IoError changed_since_read() {
  return fixed_error(ErrorKind::changed_since_read,
                     "known_hosts changed since it was read; nothing was removed");
}

// Takes the error by value and keeps its code, kind and message, so the original failure is still
// the one reported. A follow-up already set is overwritten.
IoError backup_left_behind(IoError error, const std::string& shown_path) {
  error.follow_up = "The incomplete backup could not be removed: " + shown_path + "\n";
  return error;
}

std::string describe(const IoError& error) {
  // Tests whether a code is present, not its value, so a code of 0 still gives the Os form.
  if (error.code) {
    return "Os { code: " + std::to_string(*error.code) + ", kind: " + kind_name(error.kind) +
           ", message: " + quoted(error.message) + " }";
  }
  return "Error { kind: " + std::string(kind_name(error.kind)) +
         ", message: " + quoted(error.message) + " }";
}

}  // namespace khprune
