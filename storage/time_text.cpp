#include "storage/time_text.h"

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <system_error>

namespace dovra::timetext {
namespace {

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
  at += count;
  return value;
}

bool expect(std::string_view text, std::size_t& at, char c) {
  if (at >= text.size() || text[at] != c) return false;
  ++at;
  return true;
}

// Milliseconds of the fraction after a '.', digits beyond the third dropped.
std::optional<int> fraction(std::string_view text, std::size_t& at) {
  const std::size_t first = at;
  int millis = 0;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
    if (at - first < 3) millis = millis * 10 + (text[at] - '0');
  }
  if (at == first) return std::nullopt;
  for (std::size_t shown = at - first; shown < 3; ++shown) millis *= 10;
  return millis;
}

// The zone's offset east of UTC in milliseconds: "Z" or ±hh:mm, then the end.
std::optional<std::int64_t> offset(std::string_view text, std::size_t at) {
  if (at + 1 == text.size() && text[at] == 'Z') return 0;
  if (at >= text.size() || (text[at] != '+' && text[at] != '-')) return std::nullopt;
  const int sign = text[at++] == '-' ? -1 : 1;
  const auto hours = digits(text, at, 2);
  if (!hours || !expect(text, at, ':')) return std::nullopt;
  const auto minutes = digits(text, at, 2);
  if (!minutes || at != text.size() || *hours > 23 || *minutes > 59) return std::nullopt;
  return sign * (*hours * kHour + *minutes * 60 * kSecond);
}

std::tm local(std::int64_t instant) {
  // Floor, so that instants before the epoch fall in the right second.
  const std::time_t seconds =
      static_cast<std::time_t>(instant / kSecond - (instant % kSecond < 0 ? 1 : 0));
  std::tm fields{};
  localtime_r(&seconds, &fields);
  return fields;
}

bool sameDate(const std::tm& a, const std::tm& b) {
  return a.tm_year == b.tm_year && a.tm_yday == b.tm_yday;
}

}  // namespace

std::optional<std::int64_t> parse(std::string_view text) {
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
  if (!second || *hour > 23 || *minute > 59 || *second > 59) return std::nullopt;
  int millis = 0;
  if (at < text.size() && text[at] == '.') {
    const auto read = fraction(text, ++at);
    if (!read) return std::nullopt;
    millis = *read;
  }
  const auto zone = offset(text, at);
  if (!zone) return std::nullopt;

  using namespace std::chrono;
  const year_month_day date{std::chrono::year(*year), std::chrono::month(unsigned(*month)),
                            std::chrono::day(unsigned(*day))};
  if (!date.ok()) return std::nullopt;  // 2023-02-29, 2024-13-01, ...
  const std::int64_t midnight =
      duration_cast<milliseconds>(sys_days(date).time_since_epoch()).count();
  return midnight + *hour * kHour + *minute * 60 * kSecond + *second * kSecond + millis - *zone;
}

std::int64_t dayStart(std::int64_t instant) {
  const std::tm day = local(instant);
  // Most days: the clock reads 00:00:00 that many seconds earlier, and a
  // second before that it is another day. mktime would do, but it reads the
  // zone's rules anew on every call, which a cache build makes millions of.
  const std::int64_t second = instant - ((instant % kSecond) + kSecond) % kSecond;
  const std::int64_t guess = second - (day.tm_hour * 3600 + day.tm_min * 60 + day.tm_sec) * kSecond;
  const std::tm guessed = local(guess);
  if (guessed.tm_hour == 0 && guessed.tm_min == 0 && guessed.tm_sec == 0 &&
      sameDate(guessed, day) && !sameDate(local(guess - kSecond), day))
    return guess;
  std::tm midnight = day;
  midnight.tm_hour = midnight.tm_min = midnight.tm_sec = 0;
  midnight.tm_isdst = -1;
  std::int64_t start = static_cast<std::int64_t>(std::mktime(&midnight)) * kSecond;
  // Where a clock change skips midnight, mktime may land before the day or
  // inside the skipped hour; the day then starts at the change itself, and
  // changes fall on quarter hours.
  constexpr std::int64_t kQuarter = 15 * 60 * kSecond;
  while (!sameDate(local(start), day)) start += kQuarter;
  while (sameDate(local(start - kQuarter), day)) start -= kQuarter;
  return start;
}

// No local day is longer than 25 hours, nor are two in a row shorter than 26
// together, so 26 hours on always lands in the next day.
std::int64_t nextDayStart(std::int64_t start) { return dayStart(start + 26 * kHour); }

std::string zoneFingerprint() {
  std::string name;
  if (const char* zone = std::getenv("TZ")) {
    name = std::string("TZ=") + zone;
  } else {
    std::error_code error;
    const auto target = std::filesystem::read_symlink("/etc/localtime", error);
    name = error ? "/etc/localtime" : target.string();
  }
  // The rules themselves: every change of the UTC offset, sampled twice a
  // day over the years that data can come from, folded into one hash.
  std::uint64_t hash = 1469598103934665603ull;  // FNV-1a
  const auto fold = [&hash](std::int64_t value) {
    for (int i = 0; i < 8; ++i, value >>= 8) {
      hash = (hash ^ static_cast<std::uint8_t>(value)) * 1099511628211ull;
    }
  };
  long last = LONG_MIN;
  constexpr std::int64_t kFrom = 946684800;  // 2000-01-01
  constexpr std::int64_t kTo = 2524608000;   // 2050-01-01
  for (std::int64_t t = kFrom; t < kTo; t += 12 * 3600) {
    const std::tm fields = local(t * kSecond);
    if (fields.tm_gmtoff != last) {
      fold(t);
      fold(fields.tm_gmtoff);
      last = fields.tm_gmtoff;
    }
  }
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
  return name + " " + hex;
}

}  // namespace dovra::timetext
