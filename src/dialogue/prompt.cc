#include "dialogue/prompt.h"

#include "text/unicode.h"

namespace khprune {

std::variant<std::string, IoError> prompt_line(const Platform& platform,
                                               std::string_view question) {
  platform.write_out(question);
  if (auto error = platform.flush_out()) {
    return *error;
  }
  ReadLineResult read = platform.read_line();
  if (read.error) {
    return *read.error;
  }
  if (read.too_long) {
    return std::string();  // unusable, like an empty answer
  }
  if (!is_valid_utf8(read.line)) {
    return fixed_error("InvalidData", "stream did not contain valid UTF-8");
  }
  return std::string(trim_white_space(read.line));
}

}  // namespace khprune
