#include "reading/time_text.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <iterator>
#include <mutex>
#include <system_error>

#include "link/timestamp.h"
#include "reading/fnv1a.h"

namespace dovra::timetext {
namespace {

constexpr std::int64_t kSecond = 1000;
constexpr std::int64_t kHour = 3600 * kSecond;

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
  return ISO8601::read(text, ISO8601::Form::offset);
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

std::int64_t LocalDays::startOf(std::int64_t instant) {
  const auto holds = [instant](const Day& day) {
    return day.start <= instant && instant < day.next;
  };
  if (last_ < days_.size() && holds(days_[last_])) return days_[last_].start;
  // The first day that starts after the instant; the one before it may hold it.
  auto after = std::upper_bound(days_.begin(), days_.end(), instant,
                                [](std::int64_t at, const Day& day) { return at < day.start; });
  if (after != days_.begin() && holds(*std::prev(after))) {
    last_ = static_cast<std::size_t>(std::prev(after) - days_.begin());
    return days_[last_].start;
  }
  const std::int64_t start = dayStart(instant);
  const Day day{start, nextDayStart(start)};
  // A day the zone's rules cannot place as an interval holding the instant,
  // between the days kept, is answered without being kept.
  const bool fits = (after == days_.end() || day.next <= after->start) &&
                    (after == days_.begin() || std::prev(after)->next <= day.start);
  if (!holds(day) || !fits) return start;
  last_ = static_cast<std::size_t>(after - days_.begin());
  days_.insert(after, day);
  return start;
}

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
