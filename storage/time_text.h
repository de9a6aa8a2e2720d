#pragma once

// The phone's time texts, and local days of the computer's time zone.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dovra::timetext {

// Milliseconds since the epoch of an ISO 8601 date and time with "Z" or a
// ±hh:mm offset, with or without fractional seconds (beyond milliseconds
// truncated). Nothing for any other text: it is never guessed.
std::optional<std::int64_t> parse(std::string_view text);

// The local midnight that starts the day holding `instant`, and the one that
// starts the next day (23, 24 or 25 hours later around daylight saving).
std::int64_t dayStart(std::int64_t instant);
std::int64_t nextDayStart(std::int64_t dayStart);

// Names the computer's time zone and its rules, so a cache made under one
// zone is never read under another.
std::string zoneFingerprint();

}  // namespace dovra::timetext
