/*
 * Checks the conversion between timestamps and milliseconds since the epoch, and the bounds of
 * local days. Parsing must give the same result in every zone tried, while day starts and the zone
 * fingerprint must follow `TZ`, which each test sets through a guard around the calls. Expected
 * instants are built in UTC by `at`, so they don't depend on the zone under test.
 */
#include "reading/time_text.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "tests/support/environment.h"
#include "tests/support/instant.h"

namespace dovra {
namespace {

// Takes UTC fields and returns milliseconds since the epoch, negative before 1970.
std::int64_t at(int year, unsigned month, unsigned day, int hour, int minute = 0, int second = 0,
                int millisecond = 0) {
  using namespace std::chrono;
  return duration_cast<milliseconds>(
             test::instant(year, month, day, hour, minute, second, millisecond).time_since_epoch())
      .count();
}

constexpr std::int64_t kHour = 3600 * 1000;

TEST(TimeText, ParsesOffsetsAndFractionsInAnyZone) {
  const std::int64_t instant = at(2024, 5, 5, 14, 3, 7, 250);
  // An offset is subtracted: 22:03 at +08:00 is 14:03 UTC. A fraction is read by place, so ".2" is
  // 200 ms, 50 less than `instant`; digits past the third are cut off, not rounded, so ".2509999"
  // stays 250. One millisecond before the epoch is -1, a valid result, which is why failure is
  // `nullopt` and not a negative number.
  const struct {
    const char* text;
    std::optional<std::int64_t> millis;
  } cases[] = {
      {"2024-05-05T14:03:07.250Z", instant},
      {"2024-05-05T22:03:07.250+08:00", instant},
      {"2024-05-05T09:03:07.250-05:00", instant},
      {"2024-05-05T14:33:07.250+00:30", instant},
      {"2024-05-05T14:03:07Z", instant - 250},
      {"2024-05-05T14:03:07.2Z", instant - 50},
      {"2024-05-05T14:03:07.2509999Z", instant},
      {"2024-02-29T00:00:00Z", at(2024, 2, 29, 0)},
      {"1969-12-31T23:59:59.999Z", -1},
      {"2024-05-06T00:00:00+01:00", at(2024, 5, 5, 23)},
      // Never guessed:
      {"", std::nullopt},
      {"2024-05-05", std::nullopt},
      {"2024-05-05T14:03:07", std::nullopt},
      {"2024-05-05 14:03:07Z", std::nullopt},
      {"2024-05-05t14:03:07z", std::nullopt},
      {"2024-05-05T14:03:07.Z", std::nullopt},
      {"2024-05-05T14:03:07+0800", std::nullopt},
      {"2024-05-05T14:03:07+08", std::nullopt},
      {"2024-05-05T14:03:07+24:00", std::nullopt},
      {"2024-05-05T14:03:07Zjunk", std::nullopt},
      {"2023-02-29T00:00:00Z", std::nullopt},
      {"2024-13-01T00:00:00Z", std::nullopt},
      {"2024-05-05T24:00:00Z", std::nullopt},
      {"2024-05-05T14:60:00Z", std::nullopt},
      {"2024-05-05T14:03:60Z", std::nullopt},
      {"24-05-05T14:03:07Z", std::nullopt},
      {"1714917787250", std::nullopt},
      {"yesterday", std::nullopt},
  };
  // Zones east and west of UTC would expose a parser that goes through local time.
  for (const char* zone : {"UTC", "Asia/Shanghai", "America/New_York"}) {
    test::EnvironmentGuard tz("TZ", zone);
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(zone) + " " + c.text);
      EXPECT_EQ(timetext::parse(c.text), c.millis);
    }
  }
}

TEST(TimeText, LocalDaysFollowTheZoneAndItsClockChanges) {
  // New York's day of 10 March starts at 05:00 UTC and the next at 04:00, hence 23 hours; on 3
  // November it is the other way round, hence 25. That day 05:30 and 06:30 UTC both read 01:30 on
  // the clock and must find the same start. In Santiago the clock goes back as 6 April ends, so
  // 23:00 to midnight runs twice and the day lasts 25 hours.
  const struct {
    const char* name;
    const char* zone;
    std::int64_t instant;
    std::int64_t start;  // of its local day
    std::int64_t hours;  // of that day
  } cases[] = {
      {"Shanghai, morning", "Asia/Shanghai", at(2024, 3, 10, 1, 30), at(2024, 3, 9, 16), 24},
      {"Shanghai, at midnight", "Asia/Shanghai", at(2024, 3, 9, 16), at(2024, 3, 9, 16), 24},
      {"Shanghai, just before", "Asia/Shanghai", at(2024, 3, 9, 15, 59, 59, 999),
       at(2024, 3, 8, 16), 24},
      {"UTC", "UTC", at(2024, 3, 10, 23, 59), at(2024, 3, 10, 0), 24},
      {"New York, an ordinary day", "America/New_York", at(2024, 1, 15, 12), at(2024, 1, 15, 5),
       24},
      {"New York, clocks go forward", "America/New_York", at(2024, 3, 10, 12), at(2024, 3, 10, 5),
       23},
      {"New York, clocks go back", "America/New_York", at(2024, 11, 3, 6, 30), at(2024, 11, 3, 4),
       25},
      {"New York, the repeated hour, first time", "America/New_York", at(2024, 11, 3, 5, 30),
       at(2024, 11, 3, 4), 25},
      {"New York, before the epoch", "America/New_York", at(1969, 12, 31, 12), at(1969, 12, 31, 5),
       24},
      // Chile moves its clocks at midnight: that day starts at 01:00.
      {"Santiago, midnight skipped", "America/Santiago", at(2024, 9, 8, 12), at(2024, 9, 8, 4), 23},
      {"Santiago, midnight twice", "America/Santiago", at(2024, 4, 6, 12), at(2024, 4, 6, 3), 25},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::EnvironmentGuard tz("TZ", c.zone);
    const std::int64_t start = timetext::dayStart(c.instant);
    EXPECT_EQ(start, c.start);
    // A day's start belongs to that day, so asking again must not slip to the day before.
    EXPECT_EQ(timetext::dayStart(start), start);
    EXPECT_EQ(timetext::nextDayStart(start) - start, c.hours * kHour);
    // The next start is an exclusive end: one millisecond earlier still falls in this day, so days
    // meet without gap or overlap, even when they last 23 or 25 hours.
    EXPECT_EQ(timetext::dayStart(timetext::nextDayStart(start) - 1), start);
  }
}

TEST(TimeText, EachZoneHasItsOwnFingerprint) {
  // The fingerprint is taken before the guard goes out of scope, so each call sees its own zone.
  const auto fingerprint = [](const char* zone) {
    test::EnvironmentGuard tz("TZ", zone);
    return timetext::zoneFingerprint();
  };
  // Asking twice must give the same value, or a stored fingerprint could not be compared with a
  // later one.
  EXPECT_EQ(fingerprint("Asia/Shanghai"), fingerprint("Asia/Shanghai"));
  EXPECT_NE(fingerprint("Asia/Shanghai"), fingerprint("America/New_York"));
  EXPECT_NE(fingerprint("UTC"), fingerprint("America/New_York"));
  // Same name, other rules: a zone given by its rules rather than a name.
  EXPECT_NE(fingerprint("EST5EDT,M3.2.0,M11.1.0"), fingerprint("EST5EDT,M4.1.0,M10.5.0"));
}

}  // namespace
}  // namespace dovra
