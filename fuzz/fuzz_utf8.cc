// The UTF-8 check, the trim and the scalar count against a plain decoder;
// on bytes that are not UTF-8, the trim and the replacement characters.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "reference_scan.h"
#include "text/unicode.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const std::optional<std::vector<char32_t>> decoded = khprune::reference_decode(bytes);
  const bool valid = decoded.has_value();
  if (khprune::is_valid_utf8(bytes) != valid) {
    std::abort();
  }
  // Any bytes: a byte that is not UTF-8 is a character, never White_Space.
  if (std::string(khprune::trim_white_space(bytes)) != khprune::reference_trim(bytes)) {
    std::abort();
  }
  const std::string shown = khprune::with_replacement_characters(bytes);
  if (!khprune::is_valid_utf8(shown) || (valid && shown != bytes)) {
    std::abort();
  }
  if (!valid) {
    return 0;
  }
  const std::vector<char32_t>& cps = *decoded;
  if (khprune::count_scalars(bytes) != cps.size()) {
    std::abort();
  }
  // The trim drops exactly the White_Space code points at both ends.
  std::size_t first = 0;
  while (first < cps.size() && khprune::is_white_space(cps[first])) {
    ++first;
  }
  std::size_t last = cps.size();
  while (last > first && khprune::is_white_space(cps[last - 1])) {
    --last;
  }
  const std::string trimmed(khprune::trim_white_space(bytes));
  const std::optional<std::vector<char32_t>> trimmed_cps = khprune::reference_decode(trimmed);
  if (!trimmed_cps ||
      *trimmed_cps != std::vector<char32_t>(cps.begin() + static_cast<std::ptrdiff_t>(first),
                                            cps.begin() + static_cast<std::ptrdiff_t>(last))) {
    std::abort();
  }
  return 0;
}
