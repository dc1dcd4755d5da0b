// Address literals and the canonical text of addresses, written here so
// every platform agrees (inet_ntop gives IPv4-compatible addresses a dotted
// tail; inet_pton rules for IPv4 differ between C libraries).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/ip_address.h"

namespace khprune {

// A strict dotted IPv4 address: four parts 0-255, no leading zeros.
std::optional<IpAddress> parse_ipv4(std::string_view text);

// An IPv6 address in text form (groups, "::", an optional dotted tail).
std::optional<IpAddress> parse_ipv6(std::string_view text);

// "a.b.c.d:port" or "[ipv6]:port" or "[ipv6%zone]:port", with a decimal
// port and a decimal zone index; the address, or nothing for anything else.
std::optional<IpAddress> parse_socket_address_literal(std::string_view text);

// Dotted decimal for IPv4; RFC 5952 for IPv6, with a dotted tail only for
// IPv4-mapped addresses.
std::string format_ip_address(const IpAddress& address);

}  // namespace khprune
