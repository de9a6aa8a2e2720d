#pragma once

// The daily series of a type computed straight from the samples table, the
// plain way, to hold the day cache's series against; and batches of samples
// written the way the phone sends them.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "link/records.h"
#include "reading/series.h"
#include "reading/time_text.h"
#include "tests/support/inspector.h"

namespace dovra::testing_support {

inline std::string batchText(const std::string& id, const std::vector<SyncSample>& samples,
                             const std::vector<DeletedSample>& deleted = {}) {
  SyncBatch batch{.batchId = id, .device = "iPhone", .sentAt = "2024-03-12T00:00:00Z"};
  batch.samples = samples;
  batch.deleted = deleted;
  return std::string(text(encode(batch)));
}

// Every day of `type` with samples, from all its rows, by the rules the
// data view states: sums per source (the largest is the value), ranges over
// the samples with a value, durations on the day they end.
inline Series referenceSeries(test::Inspector& db, const std::string& type, Aggregate how) {
  struct Day {
    std::map<std::string, double> sources;
    std::int64_t samples = 0;
    double sum = 0, min = 0, max = 0;
  };
  std::map<Millis, Day> days;
  Series series;
  series.type = type;
  series.how = how;
  for (const auto& row :
       db.rows("SELECT start_at, end_at, value, source_name FROM samples WHERE type=?1", {type})) {
    const auto start = timetext::parse(*row[0]);
    const auto end = timetext::parse(*row[1]);
    if (!start || (how == Aggregate::duration && !end)) {
      ++series.unparsed;
      continue;
    }
    if (how == Aggregate::duration) {
      Day& day = days[timetext::dayStart(*end)];
      ++day.samples;
      day.sum += static_cast<double>(std::max<Millis>(0, *end - *start));
      continue;
    }
    Day& day = days[timetext::dayStart(*start)];
    const double value = row[2] ? std::stod(*row[2]) : 0;
    if (how == Aggregate::sum) {
      ++day.samples;
      day.sources[row[3] ? *row[3] : ""] += value;
    } else if (row[2]) {
      day.min = day.samples == 0 ? value : std::min(day.min, value);
      day.max = day.samples == 0 ? value : std::max(day.max, value);
      day.sum += value;
      ++day.samples;
    }
  }
  for (const auto& [start, day] : days) {
    if (day.samples == 0) continue;
    Bucket bucket;
    bucket.start = start;
    bucket.end = timetext::nextDayStart(start);
    bucket.samples = day.samples;
    if (how == Aggregate::sum) {
      bucket.sources.assign(day.sources.begin(), day.sources.end());
      std::sort(bucket.sources.begin(), bucket.sources.end(), [](const auto& a, const auto& b) {
        return a.second != b.second ? a.second > b.second : a.first < b.first;
      });
      bucket.value = bucket.min = bucket.max = bucket.sources.front().second;
    } else if (how == Aggregate::range) {
      bucket.value = day.sum / static_cast<double>(day.samples);
      bucket.min = day.min;
      bucket.max = day.max;
    } else {
      bucket.value = bucket.min = bucket.max = day.sum;
    }
    series.buckets.push_back(bucket);
  }
  return series;
}

inline void expectSameSeries(const Series& actual, const Series& expected) {
  SCOPED_TRACE(expected.type);
  EXPECT_EQ(actual.how, expected.how);
  EXPECT_EQ(actual.unparsed, expected.unparsed);
  ASSERT_EQ(actual.buckets.size(), expected.buckets.size());
  for (std::size_t i = 0; i < actual.buckets.size(); ++i) {
    SCOPED_TRACE(i);
    const Bucket &a = actual.buckets[i], &e = expected.buckets[i];
    EXPECT_EQ(a.start, e.start);
    EXPECT_EQ(a.end, e.end);
    EXPECT_EQ(a.samples, e.samples);
    EXPECT_DOUBLE_EQ(a.value, e.value);
    EXPECT_DOUBLE_EQ(a.min, e.min);
    EXPECT_DOUBLE_EQ(a.max, e.max);
    ASSERT_EQ(a.sources.size(), e.sources.size());
    for (std::size_t k = 0; k < a.sources.size(); ++k) {
      EXPECT_EQ(a.sources[k].first, e.sources[k].first);
      EXPECT_DOUBLE_EQ(a.sources[k].second, e.sources[k].second);
    }
  }
}

}  // namespace dovra::testing_support
