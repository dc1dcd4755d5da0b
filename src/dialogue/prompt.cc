/*
 * Asks one question on the console and turns the line read into a trimmed answer or an error.
 */
#include "dialogue/prompt.h"

#include "text/unicode.h"

namespace khprune {

Result<std::string> prompt_line(const Console& console, std::string_view question) {
  console.write_out(question);
  // Without the flush the question could still sit in a buffer while the program waits for input.
  if (Result<> flushed = console.flush_out(); !flushed.ok()) {
    return std::move(flushed).error();
  }
  Result<AnswerLine> read = console.read_line();
  if (!read.ok()) {
    return std::move(read).error();
  }
  const AnswerLine& answer = read.value();
  if (answer.too_long) {
    return std::string();  // unusable, like an empty answer
  }
  if (!is_valid_utf8(answer.line)) {
    return not_utf8();
  }
  return std::string(trim_white_space(answer.line));
}

}  // namespace khprune
