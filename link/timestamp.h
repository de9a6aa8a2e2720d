#pragma once

// The one timestamp text the system writes: UTC, milliseconds, 24 characters,
// e.g. 2024-05-05T14:03:07.250Z. Fixed width, so text order is time order.
// And the one reader of ISO 8601 times: that form, strictly, or the wider
// form phones write (an offset, any fraction).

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

// How much read() accepts.
enum class Form {
  written,  // exactly what Formatter::string writes
  offset,   // "Z" or a ±hh:mm offset, with or without fractional seconds
            // (any number of digits, beyond milliseconds truncated)
};

// Milliseconds since the epoch of the ISO 8601 date and time `text` in
// `form`; nothing for any other text, or a date or time that does not
// exist (2023-02-29, 24:00): it is never guessed. Pure; any thread.
std::optional<std::int64_t> read(std::string_view text, Form form);

// The shared formatter, created once on first use.
const Formatter& formatter();

inline std::string string(std::chrono::system_clock::time_point date) {
  return formatter().string(date);
}

}  // namespace dovra::ISO8601
