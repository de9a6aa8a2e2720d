/*
 * Converts between ISO 8601 text and milliseconds since the epoch. Reading walks the text once
 * from left to right: the helpers share a cursor, `at`, which each moves past what it accepted,
 * and the first mismatch ends the whole read with nothing. The calendar date is checked only after
 * the text has been consumed to its end. Writing goes the other way, splitting a time point into a
 * UTC day and the time within it.
 */
#include "link/timestamp.h"

#include <cstdio>

namespace dovra::ISO8601 {
namespace {

using namespace std::chrono;

constexpr std::int64_t kSecond = 1000;
constexpr std::int64_t kHour = 3600 * kSecond;

// Reads exactly `count` digits at `at` and moves past them.
std::optional<int> digits(std::string_view text, std::size_t& at, std::size_t count) {
  if (at + count > text.size()) return std::nullopt;
  int value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const char c = text[at + i];
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  // The cursor moves only on success; a failed call leaves it where it was.
  at += count;
  return value;
}

bool expect(std::string_view text, std::size_t& at, char c) {
  if (at >= text.size() || text[at] != c) return false;
  ++at;
  return true;
}

// Milliseconds of the fraction after a '.': exactly three digits for the
// written form, else one or more with digits beyond the third dropped.
std::optional<int> fraction(std::string_view text, std::size_t& at, Form form) {
  if (form == Form::written) return digits(text, at, 3);
  const std::size_t first = at;
  int millis = 0;
  // Digits past the third are still consumed, so the zone is found after them, but not added, so
  // `millis` stays below 1000 however long the fraction is.
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
    if (at - first < 3) millis = millis * 10 + (text[at] - '0');
  }
  if (at == first) return std::nullopt;
  // Short fractions are scaled up: ".5" gives 5, then 50, then 500.
  for (std::size_t shown = at - first; shown < 3; ++shown) millis *= 10;
  return millis;
}

// The zone's offset east of UTC in milliseconds, then the end: "Z", or for
// the offset form also ±hh:mm.
std::optional<std::int64_t> offset(std::string_view text, std::size_t at, Form form) {
  // The 'Z' must be the last character, so trailing text is refused.
  if (at + 1 == text.size() && text[at] == 'Z') return 0;
  if (form == Form::written) return std::nullopt;
  if (at >= text.size() || (text[at] != '+' && text[at] != '-')) return std::nullopt;
  const int sign = text[at++] == '-' ? -1 : 1;
  const auto hours = digits(text, at, 2);
  if (!hours || !expect(text, at, ':')) return std::nullopt;
  const auto minutes = digits(text, at, 2);
  if (!minutes || at != text.size() || *hours > 23 || *minutes > 59) return std::nullopt;
  return sign * (*hours * kHour + *minutes * 60 * kSecond);
}

}  // namespace

std::optional<std::int64_t> read(std::string_view text, Form form) {
  std::size_t at = 0;
  const auto year = digits(text, at, 4);
  if (!year || !expect(text, at, '-')) return std::nullopt;
  const auto month = digits(text, at, 2);
  if (!month || !expect(text, at, '-')) return std::nullopt;
  const auto day = digits(text, at, 2);
  if (!day || !expect(text, at, 'T')) return std::nullopt;
  const auto hour = digits(text, at, 2);
  if (!hour || !expect(text, at, ':')) return std::nullopt;
  const auto minute = digits(text, at, 2);
  if (!minute || !expect(text, at, ':')) return std::nullopt;
  const auto second = digits(text, at, 2);
  // A leap second written as 60 is refused too.
  if (!second || *hour > 23 || *minute > 59 || *second > 59) return std::nullopt;
  int millis = 0;
  // The written form must have a fraction; the offset form may go straight to its zone.
  if (form == Form::written || (at < text.size() && text[at] == '.')) {
    if (!expect(text, at, '.')) return std::nullopt;
    const auto part = fraction(text, at, form);
    if (!part) return std::nullopt;
    millis = *part;
  }
  const auto zone = offset(text, at, form);
  if (!zone) return std::nullopt;

  const year_month_day date{std::chrono::year(*year), std::chrono::month(unsigned(*month)),
                            std::chrono::day(unsigned(*day))};
  if (!date.ok()) return std::nullopt;  // 2023-02-29, 2024-13-01, ...
  const std::int64_t midnight =
      duration_cast<milliseconds>(sys_days(date).time_since_epoch()).count();
  // Local time minus its offset is UTC: 14:03:07.250+02:00 is 50587250 - 7200000 = 43387250 ms
  // after midnight, 12:03:07.250Z. The result may fall on the neighbouring day.
  return midnight + *hour * kHour + *minute * 60 * kSecond + *second * kSecond + millis - *zone;
}

// Civil-calendar arithmetic on the UTC day count, so the process time zone
// never enters.
std::string Formatter::string(system_clock::time_point date) const {
  // Rounding down rather than towards zero keeps the time of day non-negative before 1970: -1 ms
  // becomes day -1 at 23:59:59.999.
  const auto ms = floor<milliseconds>(date);
  const auto day = floor<days>(ms);
  const year_month_day ymd{day};
  const hh_mm_ss time{ms - day};
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", int{ymd.year()},
                unsigned{ymd.month()}, unsigned{ymd.day()}, static_cast<int>(time.hours().count()),
                static_cast<int>(time.minutes().count()), static_cast<int>(time.seconds().count()),
                static_cast<int>(time.subseconds().count()));
  return text;
}

std::optional<Instant> Formatter::date(std::string_view text) const {
  const auto millis = read(text, Form::written);
  if (!millis) return std::nullopt;
  return Instant{milliseconds{*millis}};
}

const Formatter& formatter() {
  // Initialisation of a local static is thread-safe, so concurrent first calls are fine.
  static const Formatter shared;
  return shared;
}

}  // namespace dovra::ISO8601
