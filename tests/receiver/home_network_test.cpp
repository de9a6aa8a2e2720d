/*
 * Checks two address predicates, onHomeNetwork and loopback, against tables of literal addresses
 * with the expected answer beside each. Every row goes through IpAddress::parse first, so it
 * covers the parser and the predicate together. That includes the mapped form ::ffff:a.b.c.d,
 * which must be judged like the IPv4 address inside it.
 */
#include "receiver/home_network.h"

#include <gtest/gtest.h>

#include <optional>

namespace dovra {
namespace {

// Each range with the addresses just inside and just outside its edges.
TEST(HomeNetwork, AdmitsLoopbackPrivateAndLocalAddressesOnly) {
  const struct {
    const char* address;
    bool home;
  } cases[] = {
      {"127.0.0.1", true},
      {"127.255.255.255", true},
      {"126.255.255.255", false},
      {"128.0.0.0", false},
      {"10.0.0.0", true},
      {"10.255.255.255", true},
      {"9.255.255.255", false},
      {"11.0.0.0", false},
      {"172.16.0.0", true},
      {"172.31.255.255", true},
      {"172.15.255.255", false},
      {"172.32.0.0", false},
      {"192.168.0.0", true},
      {"192.168.255.255", true},
      {"192.167.255.255", false},
      {"192.169.0.0", false},
      {"169.254.0.0", true},
      {"169.254.255.255", true},
      {"169.253.255.255", false},
      {"169.255.0.0", false},
      {"0.0.0.0", false},
      {"100.64.0.1", false},
      {"192.0.2.2", false},
      {"8.8.8.8", false},
      {"255.255.255.255", false},
      {"::1", true},
      {"::", false},
      {"::2", false},
      {"fe80::1", true},
      {"febf:ffff:ffff:ffff:ffff:ffff:ffff:ffff", true},
      {"fe7f:ffff:ffff:ffff:ffff:ffff:ffff:ffff", false},
      {"fec0::1", false},
      {"fc00::", true},
      {"fdff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", true},
      {"fbff::", false},
      {"fe00::", false},
      {"2001:db8::1", false},
      {"2a00:1450:4001:80b::200e", false},
      {"::ffff:127.0.0.1", true},
      {"::ffff:192.168.1.2", true},
      {"::ffff:10.1.2.3", true},
      {"::ffff:172.16.0.1", true},
      {"::ffff:169.254.1.1", true},
      {"::ffff:172.32.0.0", false},
      {"::ffff:8.8.8.8", false},
      {"::ffff:0.0.0.0", false},
      // Not the mapped form: the deprecated IPv4-compatible one, and the
      // IPv4/IPv6 translation prefix.
      {"::192.168.1.2", false},
      {"::fffe:192.168.1.2", false},
      {"64:ff9b::192.168.1.2", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    const std::optional<IpAddress> address = IpAddress::parse(c.address);
    // An address that fails to parse has no value to dereference below, so this ends the test at
    // that row, while a wrong answer lets the later rows run.
    ASSERT_TRUE(address);
    EXPECT_EQ(onHomeNetwork(*address), c.home);
  }
}

}  // namespace
}  // namespace dovra

namespace dovra {
namespace {

// Loopback is narrower than the home network: fe80::1 is home in the table above but must not
// count as loopback here.
TEST(HomeNetwork, LoopbackIsThisComputerOnly) {
  const struct {
    const char* address;
    bool loopback;
  } cases[] = {
      {"127.0.0.1", true},
      {"127.255.255.254", true},
      {"::ffff:127.0.0.1", true},
      {"::1", true},
      {"128.0.0.1", false},
      {"126.0.0.1", false},
      {"192.168.1.20", false},
      {"::ffff:192.168.1.20", false},
      {"::2", false},
      {"fe80::1", false},
      {"::", false},
  };
  for (const auto& c : cases) {
    const auto address = IpAddress::parse(c.address);
    ASSERT_TRUE(address) << c.address;
    EXPECT_EQ(loopback(*address), c.loopback) << c.address;
  }
}

}  // namespace
}  // namespace dovra
