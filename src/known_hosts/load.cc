#include "known_hosts/load.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "text/unicode.h"

namespace khprune {

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  // A guess of one line per 64 bytes spares most of the regrowth (known_hosts
  // lines run from about 100 to 600 bytes); memory not reached is never touched.
  lines.reserve(text.size() / 64 + 16);
  std::size_t start = 0;
  while (start < text.size()) {
    const void* found = std::memchr(text.data() + start, '\n', text.size() - start);
    std::size_t end = found != nullptr
                          ? static_cast<std::size_t>(static_cast<const char*>(found) - text.data())
                          : text.size();
    std::string_view line = text.substr(start, end - start);
    // A CR before the LF is part of the terminator; trimming would drop it
    // anyway, as it does a CR ending the last line.
    lines.push_back(trim_white_space(line));
    if (found == nullptr) {
      break;
    }
    start = end + 1;
  }
  return lines;
}

namespace {

LineList line_list_over(std::shared_ptr<char[]> bytes, std::size_t size) {
  LineList list;
  list.text = std::string_view(bytes.get(), size);
  list.storage = std::move(bytes);
  list.lines = split_lines(list.text);
  return list;
}

}  // namespace

LineList make_line_list(std::string text) {
  std::shared_ptr<char[]> bytes = uninitialized_buffer(text.size());
  std::copy(text.begin(), text.end(), bytes.get());
  return line_list_over(std::move(bytes), text.size());
}

std::filesystem::path known_hosts_path(const Platform& platform) {
  std::filesystem::path home = platform.home_directory().value_or(std::filesystem::path("."));
  // operator/ adds the preferred separator only when the home is not empty
  // and does not already end in one.
  return home / ".ssh/known_hosts";
}

LineList read_known_hosts(const Platform& platform, const std::filesystem::path& path) {
  try {
    std::optional<LoadedFile> loaded = platform.read_file(path);
    if (loaded && is_valid_utf8(loaded->text())) {
      LineList list = line_list_over(std::move(loaded->bytes), loaded->size);
      list.stamp = loaded->stamp;
      return list;
    }
  } catch (const std::bad_alloc&) {
    // A file larger than the memory this process may use cannot be read.
  }
  platform.write_err("Failed to read known_hosts file.\n");
  return LineList{};
}

}  // namespace khprune
