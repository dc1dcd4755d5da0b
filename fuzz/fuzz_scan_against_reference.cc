// The scan against the plain one of the tests, on arbitrary bytes, blocks
// and reads: the same matches, line numbers, offsets, first line to
// rewrite, size and lines that are not UTF-8; hashed names through the
// tests' stand-in HMAC.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "known_hosts/read/scan.h"
#include "fake_hmac.h"
#include "reference_scan.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) {
    return 0;
  }
  // The first two bytes choose the block and the most a read returns.
  const std::size_t block = data[0] == 0 ? khprune::k_block_bytes : data[0];
  const std::size_t most = data[1] == 0 ? SIZE_MAX : data[1];
  const std::string_view text(reinterpret_cast<const char*>(data) + 2, size - 2);
  // Targets: the text after the last NUL, each piece of the first line up to
  // a comma or a space, and the empty text, so that matches occur.
  khprune::TargetList targets{std::string(text.substr(text.rfind('\0') + 1)), ""};
  const std::string_view first = text.substr(0, text.find('\n'));
  for (std::size_t start = 0; start <= first.size() && targets.size() < 8;) {
    const std::size_t stop = std::min(first.find_first_of(", \t", start), first.size());
    targets.emplace_back(first.substr(start, stop - start));
    start = stop + 1;
  }
  const khprune::ScannedFile expected = khprune::reference_scan(text, targets, khprune::fake_mac);
  const khprune::Result<khprune::ScannedFile> scanned = khprune::scan_lines(
      khprune::read_from_memory(text, most), targets, khprune::fake_hmac_sha1, block);
  if (!scanned.ok()) {
    std::abort();
  }
  const khprune::ScannedFile& got = scanned.value();
  if (got.matches != expected.matches || got.first_change != expected.first_change ||
      got.size != expected.size || got.not_utf8.first != expected.not_utf8.first ||
      got.not_utf8.count != expected.not_utf8.count) {
    std::abort();
  }
  return 0;
}
