#include "link/ip_address.h"

#include <gtest/gtest.h>

#include <optional>

namespace dovra {
namespace {

TEST(IpAddress, ParsesNumericAddressesOnly) {
  EXPECT_EQ(IpAddress::parse("192.168.1.2"),
            (IpAddress{.family = IpAddress::Family::v4, .bytes = {192, 168, 1, 2}}));
  EXPECT_EQ(IpAddress::parse("::ffff:10.0.0.1"),
            (IpAddress{.family = IpAddress::Family::v6,
                       .bytes = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 10, 0, 0, 1}}));
  for (const char* text : {"", "localhost", "192.168.1", "192.168.1.256", "fe80::1%eth0", "::g"}) {
    EXPECT_EQ(IpAddress::parse(text), std::nullopt) << text;
  }
}

}  // namespace
}  // namespace dovra
