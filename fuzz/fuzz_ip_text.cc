// The address text and the literal parser: every address's text parses back
// to it, is lower-case with at most one "::", and agrees with inet_pton; the
// parser survives any text.
#include <arpa/inet.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "targets/ip_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  (void)khprune::parse_socket_address_literal(text);
  const auto parsed = khprune::parse_ipv6(text);
  if (parsed && khprune::parse_ipv6(khprune::format_ip_address(*parsed)) != parsed) {
    std::abort();  // what parses must format and parse back to the same address
  }
  // The parser reads IPv6 text as the C library does.
  if (text.find('\0') == std::string::npos) {
    unsigned char system[16] = {};
    const bool system_ok = inet_pton(AF_INET6, text.c_str(), system) == 1;
    if (system_ok != parsed.has_value() ||
        (parsed && std::memcmp(system, parsed->bytes.data(), 16) != 0)) {
      std::abort();
    }
  }
  if (size < 16) {
    return 0;
  }
  for (const bool v6 : {true, false}) {
    khprune::IpAddress address;
    address.is_v6 = v6;
    std::memcpy(address.bytes.data(), data, v6 ? 16 : 4);
    const std::string shown = khprune::format_ip_address(address);
    const auto back = v6 ? khprune::parse_ipv6(shown) : khprune::parse_ipv4(shown);
    if (!back || *back != address) {
      std::abort();
    }
    for (const char c : shown) {
      if (c >= 'A' && c <= 'Z') {
        std::abort();
      }
    }
    if (shown.find("::") != shown.rfind("::")) {
      std::abort();
    }
    unsigned char system[16] = {};
    if (inet_pton(v6 ? AF_INET6 : AF_INET, shown.c_str(), system) != 1 ||
        std::memcmp(system, address.bytes.data(), v6 ? 16 : 4) != 0) {
      std::abort();
    }
    // Only IPv4-mapped addresses get a dotted tail.
    const bool mapped = v6 && std::memcmp(data, "\0\0\0\0\0\0\0\0\0\0\xff\xff", 12) == 0;
    if (v6 && (shown.find('.') != std::string::npos) != mapped) {
      std::abort();
    }
  }
  return 0;
}
