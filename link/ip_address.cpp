#include "link/ip_address.h"

#include <arpa/inet.h>

#include <string>

namespace dovra {

std::optional<IpAddress> IpAddress::parse(std::string_view text) {
  // inet_pton reads a NUL-terminated text; it refuses a zone ("%eth0").
  const std::string terminated(text);
  IpAddress address;
  if (inet_pton(AF_INET, terminated.c_str(), address.bytes.data()) == 1) return address;
  address.family = Family::v6;
  if (inet_pton(AF_INET6, terminated.c_str(), address.bytes.data()) == 1) return address;
  return std::nullopt;
}

}  // namespace dovra
