#pragma once

// An IP address as its bytes: the form in which the transport tells where a
// connection comes from, free of any socket library's types.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dovra {

struct IpAddress {
  enum class Family { v4, v6 };

  Family family = Family::v4;
  // In network order: the first 4 for IPv4 (the rest zero), all 16 for IPv6.
  std::array<std::uint8_t, 16> bytes{};

  // Numeric text only: a dotted quad ("192.168.1.2") or an IPv6 text
  // ("fe80::1", "::ffff:8.8.8.8") without a zone. No value for anything
  // else, host names included.
  static std::optional<IpAddress> parse(std::string_view text);

  // True for ::ffff:a.b.c.d, how a dual-stack socket shows an IPv4 peer.
  bool mappedIPv4() const;

  // Numeric text: a dotted quad for IPv4 and for the IPv4-mapped IPv6 form
  // (::ffff:192.168.1.2 gives "192.168.1.2", as the phone scanned it), the
  // shortest IPv6 text for every other IPv6 address.
  std::string text() const;

  bool operator==(const IpAddress&) const = default;
};

}  // namespace dovra
