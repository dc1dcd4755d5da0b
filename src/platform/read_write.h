// How a file is read and written at an offset: the callbacks that the
// seam's file records carry and that the walks over a file's bytes take.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "result/result.h"

namespace khprune {

// Reads up to `into.size()` bytes at `offset`; 0 at the end of the file.
using ReadAt = std::function<Result<std::size_t>(std::uint64_t offset, std::span<char> into)>;

// How far a write got: the bytes accepted before it stopped, and whether it
// stopped on an error.
struct [[nodiscard]] WriteResult {
  std::uint64_t written = 0;
  Result<> status;
};

// Writes all of `data` at `offset`; retries partial and interrupted writes,
// and counts a write that accepts nothing as a failure.
using WriteAt = std::function<WriteResult(std::uint64_t offset, std::string_view data)>;

}  // namespace khprune
