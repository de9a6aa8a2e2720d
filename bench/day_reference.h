#pragma once

// What a day cache build is measured against: the fewest steps that give
// the same buckets and sums, one GROUP BY (type, local day, source) over
// samples in a single pass, and a check that the cache's days agree with
// what it gave for heart rate and steps.
//
// Local days are the process time zone's, as SQLite's 'localtime' and the
// cache both take them from the C library. Single-threaded; failures throw
// (DovraError from SQLite).

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/data/chart_span.h"
#include "reading/data_view.h"
#include "reading/sample_kinds.h"
#include "reading/time_text.h"
#include "storage/sqlite.h"

namespace dovra::bench {

// One row of the reference: a type's samples of one source on one local day.
struct ReferenceRow {
  std::string type, day;  // day as 'YYYY-MM-DD'
  std::optional<std::string> source;
  std::int64_t samples = 0, valued = 0;  // all of them; those with a value
  double sum = 0, min = 0, max = 0;      // of the values
};

// Every row of the GROUP BY, stepped through to the last, on a connection of
// its own opened read-only on `database`.
inline std::vector<ReferenceRow> referenceDays(const std::filesystem::path& database) {
  sqlite::Connection db = sqlite::open(database, sqlite::readOnly);
  auto query = db.prepare(
      "SELECT type, date(start_at, 'localtime'), source_name, count(*), count(value), "
      "sum(value), min(value), max(value) FROM samples GROUP BY 1, 2, 3");
  std::vector<ReferenceRow> rows;
  while (query.step()) {
    rows.push_back({.type = query.string(0),
                    .day = query.string(1),
                    .source = query.optionalText(2),
                    .samples = query.integer(3),
                    .valued = query.integer(4),
                    .sum = query.optionalReal(5).value_or(0),
                    .min = query.optionalReal(6).value_or(0),
                    .max = query.optionalReal(7).value_or(0)});
  }
  return rows;
}

// A type's day summed over phones and sources: the samples the cache counts
// for it (all of them for a sum, those with a value for a range) and the sum
// of their values.
struct DayTotal {
  std::int64_t samples = 0;
  double sum = 0;
};
using TotalsByDay = std::map<std::string, DayTotal>;  // by 'YYYY-MM-DD'

inline std::string dayText(Millis localMidnight) {
  const std::tm fields = timetext::local(localMidnight);
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &fields);
  return text;
}

inline TotalsByDay cacheTotals(DataView& view, const TypeInfo& type) {
  const auto [from, to] = chartSpan(0, type.lastStart.value_or(0), type);
  const Series series = view.series(type.type, from, to);
  std::vector<PhoneBuckets> phones = series.phones;
  if (phones.empty()) phones.push_back({"", series.buckets});
  TotalsByDay totals;
  for (const PhoneBuckets& phone : phones) {
    for (const Bucket& bucket : phone.buckets) {
      DayTotal& day = totals[dayText(bucket.start)];
      day.samples += bucket.samples;
      if (type.how == Aggregate::range) {
        day.sum += bucket.value * static_cast<double>(bucket.samples);  // the average's weight
      } else {
        for (const auto& [source, sum] : bucket.sources) day.sum += sum;
        if (bucket.sources.empty()) day.sum += bucket.value;
      }
    }
  }
  return totals;
}

inline TotalsByDay referenceTotals(const std::vector<ReferenceRow>& rows, const TypeInfo& type) {
  TotalsByDay totals;
  for (const ReferenceRow& row : rows) {
    if (row.type != type.type) continue;
    DayTotal& day = totals[row.day];
    day.samples += type.how == Aggregate::range ? row.valued : row.samples;
    day.sum += row.sum;
  }
  return totals;
}

// The days on which the two differ: either has the day alone, or the counts
// differ, or the sums by more than rounding.
inline std::vector<std::string> differingDays(const TotalsByDay& cache,
                                              const TotalsByDay& reference) {
  std::vector<std::string> days;
  const auto agree = [](const DayTotal& a, const DayTotal& b) {
    const double scale = std::max({1.0, std::abs(a.sum), std::abs(b.sum)});
    return a.samples == b.samples && std::abs(a.sum - b.sum) <= 1e-9 * scale;
  };
  for (const auto& [day, total] : cache) {
    const auto other = reference.find(day);
    if (other == reference.end() || !agree(total, other->second)) days.push_back(day);
  }
  for (const auto& [day, total] : reference) {
    if (!cache.contains(day)) days.push_back(day);
  }
  return days;
}

// Prints one line: whether the cache's days of heart rate and steps equal
// the reference's, naming the days that differ (the first ten of a type).
inline void checkAgainst(DataView& view, const std::vector<ReferenceRow>& rows) {
  std::string differ, checked;
  std::size_t days = 0;
  for (const TypeInfo& type : view.types()) {
    const auto known = knownType(type.type);
    if (!known || (known->id != "heartrate" && known->id != "stepcount")) continue;
    const TotalsByDay cache = cacheTotals(view, type);
    const std::vector<std::string> wrong = differingDays(cache, referenceTotals(rows, type));
    checked += (checked.empty() ? "" : ", ") + type.type;
    days += cache.size();
    if (wrong.empty()) continue;
    differ += (differ.empty() ? " " : "; ") + type.type + ":";
    for (std::size_t i = 0; i < wrong.size() && i < 10; ++i) differ += " " + wrong[i];
    if (wrong.size() > 10) differ += " and " + std::to_string(wrong.size() - 10) + " more";
  }
  if (checked.empty()) {
    std::printf("reference against the cache: NOT checked (no heart rate or steps)\n");
  } else if (differ.empty()) {
    std::printf("reference against the cache: agree (%s; %zu days, counts and sums)\n",
                checked.c_str(), days);
  } else {
    std::printf("reference against the cache: DIFFER on%s\n", differ.c_str());
  }
}

}  // namespace dovra::bench
