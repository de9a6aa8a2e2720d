/*
 * Turns text into an address of a family plus bytes, and back into text. Both tests are tables:
 * one compares parse results with an expected address or nullopt, the other parses each entry and
 * prints it again.
 */
#include "link/ip_address.h"

#include <gtest/gtest.h>

#include <optional>

namespace dovra {
namespace {

TEST(IpAddress, ParsesNumericAddressesOnly) {
  EXPECT_EQ(IpAddress::parse("192.168.1.2"),
            (IpAddress{.family = IpAddress::Family::v4, .bytes = {192, 168, 1, 2}}));
  // Parsing keeps the mapped form as v6 with its 0xFF, 0xFF marker; the shortening to a dotted
  // quad happens only in text().
  EXPECT_EQ(IpAddress::parse("::ffff:10.0.0.1"),
            (IpAddress{.family = IpAddress::Family::v6,
                       .bytes = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 10, 0, 0, 1}}));
  for (const char* text : {"", "localhost", "192.168.1", "192.168.1.256", "fe80::1%eth0", "::g"}) {
    EXPECT_EQ(IpAddress::parse(text), std::nullopt) << text;
  }
}

// The mapped form prints as the dotted quad the phone knows; the look-alike
// prefixes that are not the mapped form stay IPv6.
TEST(IpAddress, PrintsNumericTextWithMappedIPv4AsPlainIPv4) {
  // In the ::fffe row, 192.168 becomes c0a8 and 1.2 becomes 0102, printed as 102.
  const struct {
    const char* parsed;
    const char* text;
  } cases[] = {
      {"192.168.1.20", "192.168.1.20"},
      {"::ffff:192.168.1.20", "192.168.1.20"},
      {"::ffff:8.8.8.8", "8.8.8.8"},
      {"::1", "::1"},
      {"fe80::1", "fe80::1"},
      {"::fffe:192.168.1.2", "::fffe:c0a8:102"},
      {"::192.168.1.2", "::192.168.1.2"},
      {"0.0.0.0", "0.0.0.0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.parsed);
    const std::optional<IpAddress> address = IpAddress::parse(c.parsed);
    ASSERT_TRUE(address);
    EXPECT_EQ(address->text(), c.text);
  }
}

}  // namespace
}  // namespace dovra
