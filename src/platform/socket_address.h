// Socket-address conversions shared by both platform files. Include it after
// the OS's socket headers; nothing outside src/platform/ may.
#pragma once

#include <cstring>
#include <vector>

#include "platform/platform.h"

namespace khprune {

// The IPv4 and IPv6 entries of a getaddrinfo result (addrinfo or ADDRINFOW),
// in order; other families are skipped.
template <class AddrInfo>
std::vector<IpAddress> ip_addresses_of(const AddrInfo* first) {
  std::vector<IpAddress> addresses;
  for (const AddrInfo* entry = first; entry != nullptr; entry = entry->ai_next) {
    IpAddress address;
    if (entry->ai_family == AF_INET && entry->ai_addr != nullptr) {
      const auto* in = reinterpret_cast<const sockaddr_in*>(entry->ai_addr);
      std::memcpy(address.bytes.data(), &in->sin_addr, 4);
      addresses.push_back(address);
    } else if (entry->ai_family == AF_INET6 && entry->ai_addr != nullptr) {
      const auto* in6 = reinterpret_cast<const sockaddr_in6*>(entry->ai_addr);
      address.is_v6 = true;
      std::memcpy(address.bytes.data(), &in6->sin6_addr, 16);
      addresses.push_back(address);
    }
  }
  return addresses;
}

// The address as a socket address with port 0 (IPv6: flow label and zone 0);
// its length.
inline int to_socket_address(const IpAddress& address, sockaddr_storage& storage) {
  storage = sockaddr_storage{};
  if (address.is_v6) {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
    in6->sin6_family = AF_INET6;
    std::memcpy(&in6->sin6_addr, address.bytes.data(), 16);
    return static_cast<int>(sizeof(sockaddr_in6));
  }
  auto* in = reinterpret_cast<sockaddr_in*>(&storage);
  in->sin_family = AF_INET;
  std::memcpy(&in->sin_addr, address.bytes.data(), 4);
  return static_cast<int>(sizeof(sockaddr_in));
}

}  // namespace khprune
