// Grains and roll-ups of daily buckets (reading/series.h).

#include "reading/buckets.h"

#include <algorithm>
#include <ctime>
#include <map>

#include "reading/series.h"
#include "reading/time_text.h"

namespace dovra {
namespace {

// Turns daily buckets into what a chart can show. grainFor picks day, week or month from the
// length of the span, and rollUp folds the days into calendar periods: period finds the local
// bounds and merge adds each further day of the same period. addPhones instead joins several
// phones' buckets that start at the same time. No state is kept between calls.
constexpr Millis kDay = 24 * 3600 * 1000;

// The local midnight of a date that may be out of range (day 0, month 13):
// mktime carries it over. Noon is asked for, since no clock change moves it
// into another day.
Millis midnightOf(int year, int month, int day) {
  std::tm noon{};
  noon.tm_year = year;
  noon.tm_mon = month;
  noon.tm_mday = day;
  noon.tm_hour = 12;
  // Lets mktime work out whether summer time applies on that date.
  noon.tm_isdst = -1;
  return timetext::dayStart(static_cast<Millis>(std::mktime(&noon)) * 1000);
}

// [start, end) of the week (from Monday) or month holding the day `day`.
std::pair<Millis, Millis> period(Millis day, Grain grain) {
  const std::tm date = timetext::local(day);
  if (grain == Grain::month) {
    return {midnightOf(date.tm_year, date.tm_mon, 1), midnightOf(date.tm_year, date.tm_mon + 1, 1)};
  }
  // Days since Monday are subtracted: Sunday (0) gives 6, Monday (1) gives 0. Wednesday the 2nd
  // yields day 0, which midnightOf carries into the month before.
  const int monday = date.tm_mday - (date.tm_wday + 6) % 7;
  return {midnightOf(date.tm_year, date.tm_mon, monday),
          midnightOf(date.tm_year, date.tm_mon, monday + 7)};
}

// Adds `day` into `into`, which already holds at least one day.
void merge(Bucket& into, const Bucket& day, Aggregate how) {
  switch (how) {
    case Aggregate::sum: {
      std::map<std::string, double> sums(into.sources.begin(), into.sources.end());
      for (const auto& [source, sum] : day.sources) sums[source] += sum;
      into.sources.assign(sums.begin(), sums.end());
      sortSources(into.sources);
      // The value is the largest source's total, not the sum over sources: A 5, B 3 and then B 4
      // give B 7, A 5 and the value 7.
      into.value = into.min = into.max = into.sources.empty() ? 0 : into.sources.front().second;
      break;
    }
    case Aggregate::range: {
      // A mean weighted by samples: 60 over 2 and 90 over 1 give 70. It needs the old count, so
      // samples are added only after the switch.
      const auto all = into.samples + day.samples;
      if (all > 0) {
        into.value = (into.value * static_cast<double>(into.samples) +
                      day.value * static_cast<double>(day.samples)) /
                     static_cast<double>(all);
      }
      into.min = std::min(into.min, day.min);
      into.max = std::max(into.max, day.max);
      break;
    }
    case Aggregate::duration:
      into.value += day.value;
      into.min = into.max = into.value;
      break;
  }
  into.samples += day.samples;
}

}  // namespace

void sortSources(std::vector<std::pair<std::string, double>>& sources) {
  std::sort(sources.begin(), sources.end(), [](const auto& a, const auto& b) {
    return a.second != b.second ? a.second > b.second : a.first < b.first;
  });
}

Grain grainFor(Millis from, Millis to, int maxPoints) {
  // A reversed span counts as zero days, and a part day is dropped.
  const Millis days = std::max<Millis>(0, to - from) / kDay;
  if (days <= maxPoints) return Grain::day;
  if (days / 7 <= maxPoints) return Grain::week;
  return Grain::month;
}

std::vector<Bucket> rollUp(std::vector<Bucket> days, Aggregate how, Grain grain) {
  if (grain == Grain::day) return days;
  std::vector<Bucket> periods;
  for (const Bucket& day : days) {
    const auto [start, end] = period(day.start, grain);
    // Only the last period is compared, so days must come in time order; periods without days get
    // no bucket.
    if (!periods.empty() && periods.back().start == start) {
      merge(periods.back(), day, how);
    } else {
      periods.push_back(day);
      periods.back().start = start;
      periods.back().end = end;
    }
  }
  return periods;
}

std::vector<Bucket> addPhones(const std::vector<PhoneBuckets>& phones) {
  // Keyed by start, so the result is in time order whatever the order of the phones.
  std::map<Millis, Bucket> added;
  for (const PhoneBuckets& phone : phones) {
    for (const Bucket& bucket : phone.buckets) {
      auto [at, fresh] = added.try_emplace(bucket.start);
      Bucket& into = at->second;
      if (fresh) {
        into.start = bucket.start;
        into.end = bucket.end;
      }
      into.samples += bucket.samples;
      into.value += bucket.value;
      // Here the sources are the phones, each with its own share of the total.
      into.sources.emplace_back(phone.phone, bucket.value);
    }
  }
  std::vector<Bucket> all;
  all.reserve(added.size());
  for (auto& [start, bucket] : added) {
    bucket.min = bucket.max = bucket.value;
    sortSources(bucket.sources);
    all.push_back(std::move(bucket));
  }
  return all;
}

}  // namespace dovra
