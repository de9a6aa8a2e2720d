/*
 * Checks how instants become ISO 8601 text in UTC and how such text is read back. Writing goes
 * through ISO8601::string and is compared with literal texts. Reading goes through
 * ISO8601::formatter().date, which gives an empty optional for text it refuses, and through
 * ISO8601::read, which is told the form to accept and gives milliseconds since the Unix epoch.
 */
#include "link/timestamp.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <optional>

#include "tests/support/environment.h"
#include "tests/support/instant.h"

namespace dovra {
namespace {

using namespace std::chrono;

TEST(Timestamp, WritesTheFixedUtcForm) {
  struct Case {
    system_clock::time_point instant;
    const char* text;
  } cases[] = {
      {test::instant(2024, 5, 5, 14, 3, 7, 250), "2024-05-05T14:03:07.250Z"},
      {test::instant(2024, 5, 5, 14, 3, 7, 0), "2024-05-05T14:03:07.000Z"},
      {test::instant(1970, 1, 1, 0, 0, 0, 0), "1970-01-01T00:00:00.000Z"},
      {test::instant(2024, 2, 29, 23, 59, 59, 999), "2024-02-29T23:59:59.999Z"},
      // Sub-millisecond parts are cut, not rounded up into the next second.
      {test::instant(2025, 12, 31, 23, 59, 59, 999) + microseconds{999},
       "2025-12-31T23:59:59.999Z"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ISO8601::string(c.instant), c.text);
    EXPECT_EQ(ISO8601::string(c.instant).size(), 24u);
  }
}

// 01:00 on 1 February in a zone eight hours east of UTC is 17:00 on
// 31 January in UTC, whatever the process zone is.
TEST(Timestamp, IgnoresTheProcessTimeZone) {
  // mktime converts by the process zone, so TZ has to be in place before the call below.
  test::EnvironmentGuard zone("TZ", "Asia/Shanghai");
  std::tm local{};
  // tm counts years from 1900 and months from 0, so tm_mon 1 is February.
  local.tm_year = 2025 - 1900;
  local.tm_mon = 1;
  local.tm_mday = 1;
  local.tm_hour = 1;
  // A negative value leaves it to mktime to find out whether summer time applies.
  local.tm_isdst = -1;
  auto instant = system_clock::from_time_t(std::mktime(&local));
  EXPECT_EQ(ISO8601::string(instant), "2025-01-31T17:00:00.000Z");
  EXPECT_EQ(ISO8601::formatter().date("2025-01-31T17:00:00.000Z"), instant);
}

TEST(Timestamp, ParsesWhatItWritesToTheMillisecond) {
  // The text keeps three fraction digits. A clock that ticks finer than a millisecond would
  // otherwise give an instant that cannot come back equal.
  auto now = floor<milliseconds>(system_clock::now());
  for (auto instant :
       {now, now + milliseconds{1}, floor<milliseconds>(test::instant(2000, 1, 1, 0, 0, 0, 1))}) {
    auto parsed = ISO8601::formatter().date(ISO8601::string(instant));
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(*parsed, instant);
  }
}

TEST(Timestamp, RefusesOtherForms) {
  const char* refused[] = {
      "",
      "2024-05-05T14:03:07Z",           // no milliseconds
      "2024-05-05T14:03:07.25Z",        // two digits
      "2024-05-05T14:03:07.250+00:00",  // offset instead of Z
      "2024-05-05 14:03:07.250Z",       // space instead of T
      "2024-05-05T14:03:07.250z",
      "2024-13-05T14:03:07.250Z",  // month 13
      "2023-02-29T14:03:07.250Z",  // not a leap year
      "2024-05-05T24:00:00.000Z",
      "2024-05-05T14:60:07.250Z",
      "2024-05-05T14:03:61.250Z",
      "2024-05-05T14:03:07.2a0Z",
      "+024-05-05T14:03:07.250Z",
      "2024-05-05T14:03:07.250Z ",
  };
  for (const char* text : refused) {
    // The text goes into the message because a failure reports the same source line for each
    // entry.
    EXPECT_FALSE(ISO8601::formatter().date(text).has_value()) << text;
  }
}

// One reader for both forms: the written one stays as strict as above, the
// offset one takes what phones write.
TEST(Timestamp, TheOffsetFormReadsWhatTheWrittenFormRefuses) {
  using namespace std::chrono;
  // 14:03:07 UTC without a fraction; the cases add the 250 ms where their text has one.
  const std::int64_t at =
      duration_cast<milliseconds>((sys_days{2024y / May / 5} + 14h + 3min + 7s).time_since_epoch())
          .count();
  const struct {
    const char* text;
    // The results expected for the same text under each form, with nullopt for a refusal. In the
    // offset form .25 means 250 ms and .2509 is cut to 250. An offset is subtracted from the clock
    // time: 16:03:07+02:00 and 13:33:07-00:30 are both 14:03:07 UTC.
    std::optional<std::int64_t> written, offset;
  } cases[] = {
      {"2024-05-05T14:03:07.250Z", at + 250, at + 250},
      {"2024-05-05T14:03:07Z", std::nullopt, at},
      {"2024-05-05T14:03:07.25Z", std::nullopt, at + 250},
      {"2024-05-05T14:03:07.2509Z", std::nullopt, at + 250},
      {"2024-05-05T16:03:07.250+02:00", std::nullopt, at + 250},
      {"2024-05-05T13:33:07-00:30", std::nullopt, at},
      {"2024-05-05T14:03:07.Z", std::nullopt, std::nullopt},
      {"2024-05-05T14:03:07+24:00", std::nullopt, std::nullopt},
      {"2024-05-05T14:03:07+02", std::nullopt, std::nullopt},
      {"2024-05-05T14:03:07.250Z ", std::nullopt, std::nullopt},
      {"2023-02-29T14:03:07Z", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ISO8601::read(c.text, ISO8601::Form::written), c.written);
    EXPECT_EQ(ISO8601::read(c.text, ISO8601::Form::offset), c.offset);
  }
}

}  // namespace
}  // namespace dovra
