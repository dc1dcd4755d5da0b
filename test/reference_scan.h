// The scan as plainly as it can be written, for tests and fuzz targets to
// hold the real one to: whole text in memory, one code point at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "known_hosts/read/scan.h"
#include "platform/platform.h"
#include "targets/target_list.h"

namespace khprune {

// The code points of `text` decoded by the definition (the shortest form,
// no surrogates, at most U+10FFFF), or nothing when it is not UTF-8.
std::optional<std::vector<char32_t>> reference_decode(std::string_view text);

// The HMAC that hashed names are compared through; an empty one: they are
// compared only as text.
using ReferenceMac =
    std::function<Sha1Digest(std::span<const std::uint8_t> key, std::string_view message)>;

// What the scan must find in `text` (no stamp). A byte that is not part of a
// UTF-8 sequence is a character of its own that is not White_Space.
ScannedFile reference_scan(std::string_view text, const TargetList& targets,
                           const ReferenceMac& mac);

// `text` without White_Space characters at either end, by the same rule.
std::string reference_trim(std::string_view text);

// Reads `text` as a file, at most `most` bytes a call. `text` must outlive it.
ReadAt read_from_memory(std::string_view text, std::size_t most = SIZE_MAX);

}  // namespace khprune
