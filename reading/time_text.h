#pragma once

// The phone's time texts, and local days of the computer's time zone.

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dovra::timetext {

// Milliseconds since the epoch of an ISO 8601 date and time with "Z" or a
// ±hh:mm offset, with or without fractional seconds (beyond milliseconds
// truncated). Nothing for any other text: it is never guessed. The one
// ISO 8601 reader, ISO8601::read (link/timestamp.h), in its offset form.
std::optional<std::int64_t> parse(std::string_view text);

// The local calendar fields of `instant`, floored to its second.
std::tm local(std::int64_t instant);

// The local midnight that starts the day holding `instant`, and the one that
// starts the next day (23, 24 or 25 hours later around daylight saving).
std::int64_t dayStart(std::int64_t instant);
std::int64_t nextDayStart(std::int64_t dayStart);

// The local days met so far, each from its midnight to the next, so that
// the day of an instant is a lookup: the zone's arithmetic (dayStart) runs
// once per day met, not once per instant, whatever offsets and changes the
// zone has. Instants may come in any order. Holds only the days asked for.
// Follows the zone as it was when each day was first met: a caller keeps
// one only while the zone stays (a cache build, which a zone change throws
// away). One thread at a time.
class LocalDays {
 public:
  // dayStart(instant).
  std::int64_t startOf(std::int64_t instant);

 private:
  struct Day {
    std::int64_t start, next;
  };
  std::vector<Day> days_;  // by start; they never overlap
  std::size_t last_ = 0;   // the day found last: most instants fall on it
};

// Names the computer's time zone and its rules, so a cache made under one
// zone is never read under another. Worked out anew only when the zone's
// name or its file changes (another TZ, another /etc/localtime, that file
// rewritten); else the last answer, at the cost of a stat. A new TZ must
// come with tzset(), as the C library's rules follow only that. Safe from
// any thread.
std::string zoneFingerprint();

}  // namespace dovra::timetext
