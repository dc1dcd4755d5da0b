#include "fake_platform.h"

#include <stdexcept>

#include "targets/ip_text.h"

namespace khprune {

IpAddress ipv4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  IpAddress address;
  address.bytes[0] = a;
  address.bytes[1] = b;
  address.bytes[2] = c;
  address.bytes[3] = d;
  return address;
}

IpAddress ipv6(std::string_view text) {
  auto address = parse_ipv6(text);
  if (!address) {
    throw std::invalid_argument("not an IPv6 address");
  }
  return *address;
}

Platform FakePlatform::platform() {
  Platform p;
  p.read_line = [this]() {
    if (before_answer) {
      before_answer();
    }
    if (answers.empty()) {
      return ReadLineResult{"", true, std::nullopt};
    }
    ReadLineResult next = answers.front();
    answers.pop_front();
    return next;
  };
  p.write_out = [this](std::string_view text) {
    out += text;
    transcript += text;
  };
  p.write_err = [this](std::string_view text) {
    err += text;
    transcript += text;
  };
  p.flush_out = [this]() { return fail_flush; };
  p.home_directory = [this]() { return home; };
  p.read_file = [this](const std::filesystem::path& path) -> std::optional<LoadedFile> {
    auto it = files.find(path.string());
    if (it == files.end()) {
      return std::nullopt;
    }
    LoadedFile loaded;
    loaded.bytes = uninitialized_buffer(it->second.size());
    std::copy(it->second.begin(), it->second.end(), loaded.bytes.get());
    loaded.size = it->second.size();
    loaded.stamp = FileStamp{1, 1, it->second.size(),
                             static_cast<std::int64_t>(versions_[path.string()])};
    return loaded;
  };
  p.file_stamp = [this](const std::filesystem::path& path) -> std::optional<FileStamp> {
    auto it = files.find(path.string());
    if (it == files.end()) {
      return std::nullopt;
    }
    return FileStamp{1, 1, it->second.size(),
                     static_cast<std::int64_t>(versions_[path.string()])};
  };
  p.exists = [this](const std::filesystem::path& path) {
    return files.count(path.string()) != 0 || directories.count(path.string()) != 0;
  };
  p.copy_file = [this](const std::filesystem::path& from,
                       const std::filesystem::path& to) -> std::optional<IoError> {
    copies.emplace_back(from.string(), to.string());
    if (fail_copy) {
      return fail_copy;
    }
    auto it = files.find(from.string());
    if (it == files.end()) {
      return IoError{2, "NotFound", "No such file or directory"};
    }
    files[to.string()] = it->second;
    return std::nullopt;
  };
  p.rewrite_file = [this](const std::filesystem::path& path,
                          std::span<const std::string_view> pieces,
                          std::string_view) -> std::optional<IoError> {
    writes.push_back(path.string());
    if (fail_write) {
      return fail_write;
    }
    std::string text;
    for (const std::string_view piece : pieces) {
      text += piece;
    }
    files[path.string()] = text;
    ++versions_[path.string()];
    return std::nullopt;
  };
  p.resolve = [this](const std::string& host) -> std::optional<std::vector<IpAddress>> {
    resolved.push_back(host);
    auto it = forward.find(host);
    if (it == forward.end()) {
      return std::nullopt;
    }
    return it->second;
  };
  p.reverse_name = [this](const IpAddress& address) -> std::optional<std::string> {
    ++reverse_calls;
    for (const auto& [known, name] : reverse) {
      if (known == address) {
        return name;
      }
    }
    return std::nullopt;
  };
  p.display_path = [](const std::filesystem::path& path) { return path.string(); };
  return p;
}

}  // namespace khprune
