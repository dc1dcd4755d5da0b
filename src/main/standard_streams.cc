/*
 * Builds a Console whose output functions share one Output through a shared_ptr, so the buffer and
 * the first failure last as long as any of them does. Text gathers in pending until the buffer
 * fills, an error is written or a flush is asked for; reading goes straight to the platform.
 */
#include "main/standard_streams.h"

#include <memory>
#include <string>
#include <utility>

namespace khprune {

namespace {

struct Output {
  std::function<Result<>(Stream, std::string_view)> write_stream;
  std::string pending;
  Result<> status;  // the first failed write to standard output

  void send() {
    if (status.ok() && !pending.empty()) {
      status = write_stream(Stream::out, pending);
    }
    // Cleared after a failure too, so lost text is not tried again.
    pending.clear();
  }
};

}  // namespace

Console standard_console(const Platform& platform) {
  auto output = std::make_shared<Output>();
  output->write_stream = platform.write_stream;
  Console console;
  console.write_out = [output](std::string_view text) {
    if (!output->status.ok()) {
      return;
    }
    output->pending += text;
    if (output->pending.size() >= k_output_buffer_bytes) {
      output->send();
    }
  };
  console.write_err = [output](std::string_view text) {
    output->send();
    // Standard error is where failures are told; one of its own has nowhere to go.
    (void)output->write_stream(Stream::err, text);
  };
  console.flush_out = [output]() {
    output->send();
    return output->status;
  };
  console.read_line = [read_stream = platform.read_stream]() -> Result<AnswerLine> {
    Result<std::string> read = read_stream(k_max_answer_bytes);
    if (!read.ok()) {
      return std::move(read).error();
    }
    std::string line = std::move(read).value();
    AnswerLine answer;
    // Tested before the line feed is removed: a blank line arrives as "\n" and must not pass for
    // the end of input.
    answer.end_of_input = line.empty();
    if (!line.empty() && line.back() == '\n') {
      line.pop_back();
    } else if (line.size() >= k_max_answer_bytes) {
      answer.too_long = true;
    }
    answer.line = std::move(line);
    return answer;
  };
  return console;
}

}  // namespace khprune
