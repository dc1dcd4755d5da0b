// The UTF-8 check, the trim and the scalar count against a plain decoder.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "text/unicode.h"

namespace {

// Decodes by the definition: the shortest form, no surrogates, at most
// U+10FFFF. Empty when the bytes are not UTF-8.
bool reference_decode(const std::string& s, std::vector<char32_t>& out) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    int len = b0 < 0x80 ? 1 : (b0 >> 5) == 6 ? 2 : (b0 >> 4) == 14 ? 3 : (b0 >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + static_cast<std::size_t>(len) > s.size()) {
      return false;
    }
    char32_t cp = len == 1 ? b0 : b0 & (0x7F >> len);
    for (int k = 1; k < len; ++k) {
      const auto b = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
      if ((b & 0xC0) != 0x80) {
        return false;
      }
      cp = (cp << 6) | (b & 0x3F);
    }
    const char32_t min[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < min[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    out.push_back(cp);
    i += static_cast<std::size_t>(len);
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  std::vector<char32_t> cps;
  const bool valid = reference_decode(bytes, cps);
  if (khprune::is_valid_utf8(bytes) != valid) {
    std::abort();
  }
  if (!valid) {
    return 0;
  }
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
  std::vector<char32_t> trimmed_cps;
  if (!reference_decode(trimmed, trimmed_cps) ||
      trimmed_cps != std::vector<char32_t>(cps.begin() + static_cast<std::ptrdiff_t>(first),
                                           cps.begin() + static_cast<std::ptrdiff_t>(last))) {
    std::abort();
  }
  return 0;
}
