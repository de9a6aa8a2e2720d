#include "link/ip_address.h"

#include <arpa/inet.h>

#include <algorithm>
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

bool IpAddress::mappedIPv4() const {
  return family == Family::v6 &&
         std::all_of(bytes.begin(), bytes.begin() + 10, [](auto b) { return b == 0; }) &&
         bytes[10] == 0xFF && bytes[11] == 0xFF;
}

std::string IpAddress::text() const {
  const bool mapped = mappedIPv4();
  char buffer[INET6_ADDRSTRLEN];
  const char* written = nullptr;
  if (family == Family::v4 || mapped) {
    written = inet_ntop(AF_INET, bytes.data() + (mapped ? 12 : 0), buffer, sizeof buffer);
  } else {
    written = inet_ntop(AF_INET6, bytes.data(), buffer, sizeof buffer);
  }
  // inet_ntop fails only for a buffer too small, which this one never is.
  return written ? std::string(written) : std::string();
}

}  // namespace dovra
