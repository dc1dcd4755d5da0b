/*
 * Gathers bytes in one buffer of 65,536 and writes it out whenever it is full, so every write
 * starts on a block boundary if the first one does. Calls to copy and append can be mixed, each
 * going on where the last ended. finish comes last, because a short write leaves the next offset
 * off the boundary.
 */
#include "known_hosts/save/block_output.h"

#include <algorithm>
#include <cstring>

namespace khprune {

// Only a reference to write_at is kept, so the caller's function must outlive this object.
BlockOutput::BlockOutput(const WriteAt& write_at, std::uint64_t start)
    : write_at_(write_at),
      written_(start),
      buffer_(std::make_unique_for_overwrite<char[]>(k_output_bytes)) {}

// (Where, then how much: the order of the seam's copy_range.)
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters)
Result<> BlockOutput::copy(const ReadAt& read_at, std::uint64_t from, std::uint64_t length) {
  while (length > 0) {
    // Asks for no more than the buffer has room for: with 65,000 bytes gathered and 1,000 to copy,
    // the first read asks for 536. A shorter read just takes another round.
    const auto want =
        static_cast<std::size_t>(std::min<std::uint64_t>(length, k_output_bytes - filled_));
    Result<std::size_t> read = read_at(from, {buffer_.get() + filled_, want});
    if (!read.ok()) {
      return std::move(read).error();
    }
    if (read.value() == 0) {
      return copy_ended_early();
    }
    filled_ += read.value();
    from += read.value();
    length -= read.value();
    if (Result<> done = write_if_full(); !done.ok()) {
      return done;
    }
  }
  return {};
}

Result<> BlockOutput::append(std::string_view bytes) {
  while (!bytes.empty()) {
    const std::size_t n = std::min(bytes.size(), k_output_bytes - filled_);
    std::memcpy(buffer_.get() + filled_, bytes.data(), n);
    filled_ += n;
    bytes.remove_prefix(n);
    if (Result<> done = write_if_full(); !done.ok()) {
      return done;
    }
  }
  return {};
}

Result<> BlockOutput::write_if_full() {
  return filled_ == k_output_bytes ? write_gathered() : Result<>();
}

Result<> BlockOutput::finish() { return filled_ == 0 ? Result<>() : write_gathered(); }

Result<> BlockOutput::write_gathered() {
  WriteResult written = write_at_(written_, {buffer_.get(), filled_});
  if (!written.status.ok()) {
    return std::move(written.status);
  }
  // Both change only after a successful write, and their sum, which end() returns, stays the same.
  written_ += filled_;
  filled_ = 0;
  return {};
}

}  // namespace khprune
