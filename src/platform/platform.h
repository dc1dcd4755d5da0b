// The seam to the operating system. Everything outside src/platform/ reaches
// the console, the file system and the resolver only through a Platform, so
// tests can hand in a fake (test/fake_platform.h).
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/io_error.h"

namespace khprune {

struct IpAddress {
  bool is_v6 = false;
  std::array<std::uint8_t, 16> bytes{};  // IPv4 uses the first four

  bool operator==(const IpAddress&) const = default;
};

// What identifies a file and its content closely enough to notice that
// another program changed it: device/volume, inode/file index, size and the
// modification time in nanoseconds.
struct FileStamp {
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
  std::uint64_t size = 0;
  std::int64_t modified = 0;

  bool operator==(const FileStamp&) const = default;
};

struct LoadedFile {
  // Not zero-filled before the read: at a million lines that alone cost a
  // fifth of the run.
  std::shared_ptr<char[]> bytes;
  std::size_t size = 0;
  FileStamp stamp;  // taken from the open handle the bytes were read from

  std::string_view text() const { return {bytes.get(), size}; }
};

// A buffer of `size` bytes whose content is left to the caller.
inline std::shared_ptr<char[]> uninitialized_buffer(std::size_t size) {
  return std::make_unique_for_overwrite<char[]>(size);
}

// Room for `capacity` bytes that starts with `kept`.
inline std::shared_ptr<char[]> grown_buffer(std::string_view kept, std::size_t capacity) {
  std::shared_ptr<char[]> grown = uninitialized_buffer(capacity);
  std::copy(kept.begin(), kept.end(), grown.get());
  return grown;
}

struct ReadLineResult {
  std::string line;                // without its line feed
  bool end_of_input = false;       // true when nothing at all was read
  std::optional<IoError> error;    // set when reading failed
};

struct Platform {
  // Reads one line from standard input, up to and without its line feed.
  std::function<ReadLineResult()> read_line;
  // Buffered writes to standard output; unbuffered to standard error.
  std::function<void(std::string_view)> write_out;
  std::function<void(std::string_view)> write_err;
  // Flushes standard output; the error when that failed.
  std::function<std::optional<IoError>()> flush_out;

  // The user's home (profile) folder, or nothing when there is none.
  std::function<std::optional<std::filesystem::path>()> home_directory;
  // The whole file in one read, or nothing when it cannot be read.
  std::function<std::optional<LoadedFile>(const std::filesystem::path&)> read_file;
  // The file's stamp now, or nothing when it cannot be queried.
  std::function<std::optional<FileStamp>(const std::filesystem::path&)> file_stamp;
  // True when a metadata query on the path (not following a final link) succeeds.
  std::function<bool(const std::filesystem::path&)> exists;
  // Copies `from` to the new file `to` and flushes it to disk. A copy that
  // fails leaves no partial file behind.
  std::function<std::optional<IoError>(const std::filesystem::path& from,
                                       const std::filesystem::path& to)> copy_file;
  // Writes the pieces, one after another, over the file from offset 0, cuts
  // it to that length and flushes it to disk, keeping the file's identity.
  // When a write fails part-way, `restore` (the bytes the file held) is put
  // back, best effort.
  std::function<std::optional<IoError>(const std::filesystem::path&,
                                       std::span<const std::string_view> pieces,
                                       std::string_view restore)> rewrite_file;

  // The IPv4 and IPv6 addresses getaddrinfo gives for `host`, in order, or
  // nothing when the lookup fails.
  std::function<std::optional<std::vector<IpAddress>>(const std::string& host)> resolve;
  // The name getnameinfo gives for the address (a name is required), or
  // nothing when there is none or it is not valid UTF-8.
  std::function<std::optional<std::string>(const IpAddress&)> reverse_name;

  // The path as UTF-8 text for messages.
  std::function<std::string(const std::filesystem::path&)> display_path;
};

// The real platform of this build.
Platform real_platform();

// The process's arguments as UTF-8 (on Windows from the wide command line).
// An argument that is not valid text is passed on as the bytes it has.
std::vector<std::string> command_line_arguments(int argc, char** argv);

}  // namespace khprune
