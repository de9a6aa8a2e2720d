/*
 * Classifies an address by its bytes alone, without a lookup. Plain and mapped IPv4 addresses
 * share the same range tests; other IPv6 addresses are matched by prefix masks or as ::1.
 */
#include "receiver/home_network.h"

#include <algorithm>

namespace dovra {
namespace {

using Bytes16 = std::array<std::uint8_t, 16>;

// The mask keeps the top four bits of the second byte: 172.31 passes, as 31 & 0xF0 is 16, while
// 172.32 gives 32 and fails.
bool homeIPv4(std::uint8_t first, std::uint8_t second) {
  return first == 127 || first == 10 || (first == 172 && (second & 0xF0) == 16) ||
         (first == 192 && second == 168) || (first == 169 && second == 254);
}

bool loopbackIPv6(const Bytes16& bytes) {
  return std::all_of(bytes.begin(), bytes.end() - 1, [](std::uint8_t b) { return b == 0; }) &&
         bytes[15] == 1;
}

}  // namespace

bool onHomeNetwork(const IpAddress& address) {
  const Bytes16& b = address.bytes;
  if (address.family == IpAddress::Family::v4) return homeIPv4(b[0], b[1]);
  // A mapped address carries its IPv4 part in the last four bytes, so that part's first two are 12
  // and 13.
  if (address.mappedIPv4()) return homeIPv4(b[12], b[13]);
  const bool linkLocal = b[0] == 0xFE && (b[1] & 0xC0) == 0x80;  // fe80::/10
  const bool uniqueLocal = (b[0] & 0xFE) == 0xFC;                // fc00::/7
  return loopbackIPv6(b) || linkLocal || uniqueLocal;
}

bool loopback(const IpAddress& address) {
  const Bytes16& b = address.bytes;
  if (address.family == IpAddress::Family::v4) return b[0] == 127;
  if (address.mappedIPv4()) return b[12] == 127;
  return loopbackIPv6(b);
}

}  // namespace dovra
