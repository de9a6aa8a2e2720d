#pragma once

// A frame's 4-byte big-endian length written and read by hand, so that a
// test can announce any length, whatever body follows, without the framing
// code under test.

#include <cstddef>
#include <cstdint>

#include "base/bytes.h"

namespace dovra::test {

inline Bytes lengthHeader(std::uint32_t length) {
  return {static_cast<std::uint8_t>(length >> 24), static_cast<std::uint8_t>(length >> 16),
          static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
}

// The length the 4 bytes at `header` announce.
inline std::size_t announcedLength(const std::uint8_t* header) {
  return std::size_t{header[0]} << 24 | std::size_t{header[1]} << 16 | std::size_t{header[2]} << 8 |
         std::size_t{header[3]};
}

}  // namespace dovra::test
