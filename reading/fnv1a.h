#pragma once

// FNV-1a, 64 bits, for names kept on disk: the day cache's file name and the
// zone fingerprint in its meta table. The same bytes must always give the
// same name, so this never changes. Not for anything chosen to collide.
// Private to reading/.

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace dovra {

class Fnv1a {
 public:
  void addBytes(std::string_view bytes) {
    for (const unsigned char c : bytes) addByte(c);
  }
  // The 8 bytes of `value`, lowest first.
  void addInt(std::int64_t value) {
    for (int i = 0; i < 8; ++i, value >>= 8) addByte(static_cast<std::uint8_t>(value));
  }
  // 16 lower-case hex digits.
  std::string hex() const {
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash_));
    return text;
  }

 private:
  void addByte(std::uint8_t byte) { hash_ = (hash_ ^ byte) * 1099511628211ull; }

  std::uint64_t hash_ = 1469598103934665603ull;
};

}  // namespace dovra
