#pragma once

// The one timestamp text the system writes: UTC, milliseconds, 24 characters,
// e.g. 2024-05-05T14:03:07.250Z. Fixed width, so text order is time order.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace dovra::ISO8601 {

using Instant = std::chrono::time_point<std::chrono::system_clock, std::chrono::milliseconds>;

// Stateless and independent of the process time zone; usable from any thread.
class Formatter {
 public:
  std::string string(std::chrono::system_clock::time_point date) const;
  // Accepts every text `string` writes; anything else gives nothing.
  std::optional<Instant> date(std::string_view text) const;
};

// The shared formatter, created once on first use.
const Formatter& formatter();

inline std::string string(std::chrono::system_clock::time_point date) {
  return formatter().string(date);
}

}  // namespace dovra::ISO8601
