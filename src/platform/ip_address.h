// An IPv4 or IPv6 address as the resolver gives it and the target list
// compares it.
#pragma once

#include <array>
#include <cstdint>

namespace khprune {

struct IpAddress {
  bool is_v6 = false;
  std::array<std::uint8_t, 16> bytes{};  // IPv4 uses the first four

  bool operator==(const IpAddress&) const = default;
};

}  // namespace khprune
