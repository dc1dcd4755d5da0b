// The error record that ends a run, and its diagnostic description.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace khprune {

struct IoError {
  std::optional<std::int64_t> code;  // the OS error number; none for fixed texts
  std::string kind;                  // category name, such as "NotFound"
  std::string message;               // the OS text for the code, or a fixed text
};

// An error of the program's own, with a fixed text.
IoError fixed_error(std::string kind, std::string message);

// `Os { code: N, kind: K, message: "M" }` or `Error { kind: K, message: "M" }`.
std::string describe(const IoError& error);

}  // namespace khprune
