// Locating the known-hosts file and loading it as a list of lines.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace khprune {

// The file as loaded: its lines (numbered from 1, blank ones included, each
// trimmed of White_Space) are views into `text`, whose bytes the list
// shares, so copies and moves of the list keep them valid.
struct LineList {
  std::shared_ptr<const char[]> storage;
  std::string_view text;
  std::vector<std::string_view> lines;
  std::optional<FileStamp> stamp;  // the file's state when it was read
};

// Splits valid UTF-8 text at line feeds (dropping a CR before each), keeps a
// last line only when it is not empty, and trims every line.
std::vector<std::string_view> split_lines(std::string_view text);

// A list over a copy of `text`, with no stamp.
LineList make_line_list(std::string text);

// The home directory (or ".") joined with ".ssh/known_hosts".
std::filesystem::path known_hosts_path(const Platform& platform);

// The loaded file; on any read failure a remark on standard error and an
// empty list.
LineList read_known_hosts(const Platform& platform, const std::filesystem::path& path);

}  // namespace khprune
