/*
 * Checks the address parsers and the formatter against tables of texts and expected results. The
 * formatter is tested first, on addresses built straight from groups, and the socket literal test
 * then relies on it to turn parsed addresses back into text for comparison. The malformed inputs
 * matter as much as the good ones, since the parsers must refuse anything that is not entirely an
 * address.
 */
#include "targets/ip_text.h"

#include <gtest/gtest.h>

#include "fake_platform.h"

namespace khprune {
namespace {

// Splits each group high byte first, the layout the parser and formatter use. It calls neither of
// them, so the expected bytes do not depend on the code under test.
IpAddress v6_from_groups(std::array<std::uint16_t, 8> groups) {
  IpAddress a;
  a.is_v6 = true;
  for (std::size_t i = 0; i < 8; ++i) {
    a.bytes[2 * i] = static_cast<std::uint8_t>(groups[i] >> 8);
    a.bytes[2 * i + 1] = static_cast<std::uint8_t>(groups[i] & 0xFF);
  }
  return a;
}

// The IPv6 rows cover the choices made in compression: a single zero group stays "0", the first of
// two equal runs is shortened, and a longer later run wins over an earlier one. Only 0xffff in the
// sixth group, after five zero groups, brings a dotted tail; in the fifth group it stays
// hexadecimal.
TEST(FormatIpAddress, WritesTheCanonicalText) {
  const struct {
    IpAddress address;
    std::string text;
  } cases[] = {
      {ipv4(192, 0, 2, 7), "192.0.2.7"},
      {ipv4(0, 0, 0, 0), "0.0.0.0"},
      {ipv4(255, 10, 100, 1), "255.10.100.1"},
      {v6_from_groups({0x2001, 0xdb8, 0, 1, 1, 1, 1, 1}), "2001:db8:0:1:1:1:1:1"},
      {v6_from_groups({0x2001, 0, 0, 1, 0, 0, 1, 1}), "2001::1:0:0:1:1"},
      {v6_from_groups({0x2001, 0xdb8, 0, 0, 1, 0, 0, 0}), "2001:db8:0:0:1::"},
      {v6_from_groups({0x2001, 0xdb8, 0, 0, 0, 0, 0, 7}), "2001:db8::7"},
      {v6_from_groups({0, 0, 0, 0, 0, 0xffff, 0xc000, 0x0207}), "::ffff:192.0.2.7"},
      {v6_from_groups({0, 0, 0, 0, 0, 0, 0x0102, 0x0304}), "::102:304"},
      {v6_from_groups({0, 0, 0, 0, 0, 0, 0, 0}), "::"},
      {v6_from_groups({0, 0, 0, 0, 0, 0, 0, 1}), "::1"},
      {v6_from_groups({1, 0, 0, 0, 0, 0, 0, 0}), "1::"},
      {v6_from_groups({0xFE80, 0, 0, 0, 0, 0, 0, 1}), "fe80::1"},
      {v6_from_groups({0xABCD, 0xEF01, 0x2345, 0x6789, 0xABCD, 0xEF01, 0x2345, 0x6789}),
       "abcd:ef01:2345:6789:abcd:ef01:2345:6789"},
      {v6_from_groups({0, 0, 0, 0, 0xffff, 0, 0x0102, 0x0304}), "::ffff:0:102:304"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(format_ip_address(c.address), c.text);
  }
}

TEST(ParseIpv6, ReadsEveryTextFormAndRejectsMalformedOnes) {
  EXPECT_EQ(parse_ipv6("::"), v6_from_groups({0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(parse_ipv6("1::"), v6_from_groups({1, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(parse_ipv6("2001:DB8:0:0::7"), v6_from_groups({0x2001, 0xdb8, 0, 0, 0, 0, 0, 7}));
  EXPECT_EQ(parse_ipv6("::1.2.3.4"), v6_from_groups({0, 0, 0, 0, 0, 0, 0x0102, 0x0304}));
  EXPECT_EQ(parse_ipv6("::FFFF:192.0.2.7"),
            v6_from_groups({0, 0, 0, 0, 0, 0xffff, 0xc000, 0x0207}));
  EXPECT_EQ(parse_ipv6("1:2:3:4:5:6:7:8"), v6_from_groups({1, 2, 3, 4, 5, 6, 7, 8}));
  for (const char* bad : {"", ":", ":::", "1:2", "1::2::3", "1:2:3:4:5:6:7:8:9",
                          "::1:", ":1::", "12345::", "g::", "1.2.3.4", "::1.2.3", "::01.2.3.4",
                          "1:2:3:4:5:6:7:1.2.3.4", "1:::2", "::1%3"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parse_ipv6(bad));
  }
}

// In "[2001:db8::7]:2222:0" only the last ":0" is taken as the port, so the host no longer ends in
// ']' and is refused as IPv4.
TEST(ParseSocketAddressLiteral, AcceptsOnlyStrictLiteralsWithAPort) {
  const struct {
    const char* text;
    std::optional<std::string> address;
  } cases[] = {
      {"192.0.2.7:0", "192.0.2.7"},
      {"0.0.0.0:0", "0.0.0.0"},
      {"255.255.255.255:22", "255.255.255.255"},
      {"[2001:db8::7]:0", "2001:db8::7"},
      {"[fe80::1%3]:0", "fe80::1"},
      {"[::ffff:192.0.2.7]:0", "::ffff:192.0.2.7"},
      {"01.2.3.4:0", std::nullopt},
      {"256.1.1.1:0", std::nullopt},
      {"1.2.3:0", std::nullopt},
      {"1.2.3.4.5:0", std::nullopt},
      {"1.2.3.4", std::nullopt},
      {"1.2.3.4:", std::nullopt},
      {"1.2.3.4:x", std::nullopt},
      {"::1:0", std::nullopt},
      {"[fe80::1%eth0]:0", std::nullopt},
      {"[fe80::1%]:0", std::nullopt},
      {"[host]:0", std::nullopt},
      {"[2001:db8::7]:2222:0", std::nullopt},
      {"host:0", std::nullopt},
      {" 1.2.3.4:0", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parsed = parse_socket_address_literal(c.text);
    // A mismatch ends the test here, so *c.address below is read only when it holds a value.
    ASSERT_EQ(parsed.has_value(), c.address.has_value());
    if (parsed) {
      EXPECT_EQ(format_ip_address(*parsed), *c.address);
    }
  }
}

}  // namespace
}  // namespace khprune
