#include "reading/time_text.h"

#include <sys/stat.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "reading/fnv1a.h"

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

bool sameDate(const std::tm& a, const std::tm& b) {
  return a.tm_year == b.tm_year && a.tm_yday == b.tm_yday;
}

// The zone's name: the TZ text, or the file /etc/localtime links to.
std::string zoneName() {
  if (const char* zone = std::getenv("TZ")) return std::string("TZ=") + zone;
  std::error_code error;
  const auto target = std::filesystem::read_symlink("/etc/localtime", error);
  return error ? "/etc/localtime" : target.string();
}

// The file the C library reads the zone's rules from: /etc/localtime, or
// TZ without its leading ':', under TZDIR or the system's zoneinfo when
// relative. A TZ that names rules rather than a file names no file here.
std::filesystem::path zoneFile() {
  const char* zone = std::getenv("TZ");
  if (!zone) return "/etc/localtime";
  std::string_view name(zone);
  if (name.starts_with(':')) name.remove_prefix(1);
  if (name.starts_with('/')) return name;
  const char* folder = std::getenv("TZDIR");
  return std::filesystem::path(folder && *folder ? folder : "/usr/share/zoneinfo") / name;
}

// What zoneFingerprint() answers from: the zone's name and its file, by
// identity and time, so that another TZ, another /etc/localtime or the
// same file rewritten in place is another key. (The C library reads a new
// TZ only in tzset(); the tests and the program set the two together.)
std::string zoneKey(const std::string& name) {
  struct stat status {};
  if (::stat(zoneFile().c_str(), &status) != 0) status = {};
  std::string key = name;
  for (const long long part :
       {static_cast<long long>(status.st_dev), static_cast<long long>(status.st_ino),
        static_cast<long long>(status.st_size), static_cast<long long>(status.st_mtim.tv_sec),
        static_cast<long long>(status.st_mtim.tv_nsec)})
    key.append(" ").append(std::to_string(part));
  return key;
}

// Every change of the UTC offset, sampled twice a day over the years that
// data can come from, folded into one hash: some 36,500 localtime calls.
std::string rulesHash() {
  Fnv1a hash;
  long last = LONG_MIN;
  constexpr std::int64_t kFrom = 946684800;  // 2000-01-01
  constexpr std::int64_t kTo = 2524608000;   // 2050-01-01
  for (std::int64_t t = kFrom; t < kTo; t += 12 * 3600) {
    const std::tm fields = local(t * kSecond);
    if (fields.tm_gmtoff != last) {
      hash.addInt(t);
      hash.addInt(fields.tm_gmtoff);
      last = fields.tm_gmtoff;
    }
  }
  return hash.hex();
}

}  // namespace

std::tm local(std::int64_t instant) {
  // Floor, so that instants before the epoch fall in the right second.
  const std::time_t seconds =
      static_cast<std::time_t>(instant / kSecond - (instant % kSecond < 0 ? 1 : 0));
  std::tm fields{};
  localtime_r(&seconds, &fields);
  return fields;
}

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
  // Every series and type list asks, and the rules take milliseconds to
  // sample, so the last answer is kept while its key holds.
  static std::mutex mutex;
  static std::string lastKey, lastFingerprint;
  const std::string name = zoneName();
  std::string key = zoneKey(name);
  const std::lock_guard lock(mutex);
  if (lastFingerprint.empty() || key != lastKey) {
    lastFingerprint = name + " " + rulesHash();
    lastKey = std::move(key);
  }
  return lastFingerprint;
}

}  // namespace dovra::timetext
