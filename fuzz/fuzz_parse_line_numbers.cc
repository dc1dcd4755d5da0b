// Every number parse_line_numbers returns is one the answer spells in digits,
// in the order of the answer.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "dialogue/index_selection.h"
#include "text/unicode.h"

namespace {

// A slow, obviously right reading of one trimmed piece.
bool spells_number(std::string_view piece, std::uint64_t& value) {
  if (!piece.empty() && piece[0] == '+') {
    piece.remove_prefix(1);
  }
  if (piece.empty() || piece.find_first_not_of("0123456789") != std::string_view::npos) {
    return false;
  }
  const std::size_t nonzero = piece.find_first_not_of('0');
  const std::string digits(nonzero == std::string_view::npos ? "0" : piece.substr(nonzero));
  const std::string max = "18446744073709551615";
  if (digits.size() > max.size() || (digits.size() == max.size() && digits > max)) {
    return false;
  }
  value = std::stoull(digits);
  return std::to_string(value) == digits;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string answer(reinterpret_cast<const char*>(data), size);
  if (!khprune::is_valid_utf8(answer)) {
    return 0;  // answers that are not UTF-8 never reach the parser
  }
  std::vector<std::uint64_t> expected;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = answer.find(',', start);
    const std::string_view piece = khprune::trim_white_space(std::string_view(answer).substr(
        start, comma == std::string::npos ? std::string::npos : comma - start));
    std::uint64_t value = 0;
    if (spells_number(piece, value)) {
      expected.push_back(value);
    }
    if (comma == std::string::npos) {
      break;
    }
    start = comma + 1;
  }
  if (khprune::parse_line_numbers(answer) != expected) {
    std::abort();
  }
  return 0;
}
