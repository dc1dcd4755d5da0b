// The error record that ends a run, and its diagnostic description.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace khprune {

struct IoError {
  IoError() = default;
  IoError(std::optional<std::int64_t> code, std::string kind, std::string message)
      : code(code), kind(std::move(kind)), message(std::move(message)) {}

  std::optional<std::int64_t> code;  // the OS error number; none for fixed texts
  std::string kind;                  // category name, such as "NotFound"
  std::string message;               // the OS text for the code, or a fixed text
  // What the user must also know, printed after the report (for instance
  // that the file may be damaged and where its backup is); empty for most.
  std::string follow_up;
};

// An error the system reported, its text cut of trailing White_Space.
IoError system_error(std::int64_t code, std::string kind, std::string message);

// An error of the program's own, with a fixed text.
IoError fixed_error(std::string kind, std::string message);

// A write that accepted no bytes.
IoError write_zero();

// Text (a line, an answer) that is not valid UTF-8.
IoError not_utf8();

// The file is no longer the one that was scanned: another program changed
// or replaced it.
IoError changed_since_read();

// `error`, telling that the incomplete backup at `shown_path` could not be
// removed after it.
IoError backup_left_behind(IoError error, const std::string& shown_path);

// `Os { code: N, kind: K, message: "M" }` or `Error { kind: K, message: "M" }`.
std::string describe(const IoError& error);

}  // namespace khprune
