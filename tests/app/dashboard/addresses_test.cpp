#include "app/dashboard/addresses.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

namespace dovra {
namespace {

struct Case {
  const char* name;
  int family;
  const char* address;
  bool listed;
};

void expectListing(const Case& c) {
  SCOPED_TRACE(std::string(c.name) + " " + c.address);
  const auto result = privateAddresses({{c.name, c.family, c.address}});
  if (c.listed) {
    EXPECT_EQ(result, std::vector<std::string>{c.address});
  } else {
    EXPECT_TRUE(result.empty());
  }
}

TEST(Addresses, OnlyTheThreePrivateRangesQualify) {
  const Case cases[] = {
      {"en0", AF_INET, "192.168.1.20", true},
      {"en0", AF_INET, "192.168.0.1", true},
      {"en0", AF_INET, "10.0.0.5", true},
      {"en0", AF_INET, "10.255.255.255", true},
      {"en0", AF_INET, "172.16.0.1", true},
      {"en0", AF_INET, "172.20.3.4", true},
      {"en0", AF_INET, "172.31.255.254", true},
      {"en0", AF_INET, "172.15.0.1", false},
      {"en0", AF_INET, "172.32.0.1", false},
      {"en0", AF_INET, "172.160.0.1", false},
      {"en0", AF_INET, "100.64.0.1", false},
      {"en0", AF_INET, "110.1.2.3", false},
      {"en0", AF_INET, "169.254.10.20", false},
      {"en0", AF_INET, "127.0.0.1", false},
      {"en0", AF_INET, "8.8.8.8", false},
      {"en0", AF_INET, "192.0.2.2", false},
      {"en0", AF_INET, "192.169.1.1", false},
      {"en0", AF_INET, "1.10.0.5", false},
      {"en0", AF_INET, "", false},
  };
  for (const Case& c : cases) expectListing(c);
}

TEST(Addresses, OnlyWiredAndWirelessCardsQualify) {
  const Case cases[] = {
      {"en0", AF_INET, "192.168.1.20", true},     {"en5", AF_INET, "192.168.1.20", true},
      {"enp3s0", AF_INET, "192.168.1.20", true},  {"eno1", AF_INET, "192.168.1.20", true},
      {"eth0", AF_INET, "192.168.1.20", true},    {"wlp2s0", AF_INET, "192.168.1.20", true},
      {"wlan0", AF_INET, "192.168.1.20", true},   {"lo", AF_INET, "192.168.1.20", false},
      {"lo0", AF_INET, "192.168.1.20", false},    {"bridge100", AF_INET, "192.168.1.20", false},
      {"utun3", AF_INET, "192.168.1.20", false},  {"docker0", AF_INET, "172.17.0.1", false},
      {"br-1a2b", AF_INET, "172.18.0.1", false},  {"virbr0", AF_INET, "192.168.122.1", false},
      {"veth12", AF_INET, "192.168.1.20", false}, {"tun0", AF_INET, "10.8.0.2", false},
      {"tap0", AF_INET, "10.8.0.2", false},       {"wg0", AF_INET, "10.6.0.2", false},
      {"awdl0", AF_INET, "192.168.1.20", false},  {"En0", AF_INET, "192.168.1.20", false},
      {"ETH0", AF_INET, "192.168.1.20", false},   {"", AF_INET, "192.168.1.20", false},
  };
  for (const Case& c : cases) expectListing(c);
}

TEST(Addresses, IPv6IsNeverListed) {
  const Case cases[] = {
      {"en0", AF_INET6, "fe80::1", false},
      {"en0", AF_INET6, "fd00::2", false},
      {"en0", AF_INET6, "::ffff:192.168.1.20", false},
      // Even a text that would pass as IPv4 is refused for its family.
      {"eth0", AF_INET6, "10.0.0.5", false},
      {"eth0", AF_PACKET, "10.0.0.5", false},
  };
  for (const Case& c : cases) expectListing(c);
}

TEST(Addresses, SystemOrderAndDuplicatesAreKept) {
  const std::vector<InterfaceAddress> entries = {
      {"lo", AF_INET, "127.0.0.1"},       {"wlp2s0", AF_INET, "192.168.1.20"},
      {"wlp2s0", AF_INET6, "fd00::20"},   {"enp3s0", AF_INET, "10.0.0.5"},
      {"docker0", AF_INET, "172.17.0.1"}, {"enp3s0", AF_INET, "172.16.4.4"},
      {"eth1", AF_INET, "192.168.1.20"},
  };
  EXPECT_EQ(privateAddresses(entries),
            (std::vector<std::string>{"192.168.1.20", "10.0.0.5", "172.16.4.4", "192.168.1.20"}));
}

}  // namespace
}  // namespace dovra
