#pragma once

// The daily series of a type computed straight from the samples table, the
// plain way, to hold the day cache's series against; and batches of samples
// written the way the phone sends them.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "link/records.h"
#include "reading/series.h"
#include "reading/time_text.h"
#include "tests/support/inspector.h"

namespace dovra::testing_support {

inline std::string batchText(const std::string& id, const std::vector<SyncSample>& samples,
                             const std::vector<DeletedSample>& deleted = {},
                             const std::string& device = "iPhone") {
  SyncBatch batch{.batchId = id, .device = device, .sentAt = "2024-03-12T00:00:00Z"};
  batch.samples = samples;
  batch.deleted = deleted;
  return std::string(text(encode(batch)));
}

// A sample of `type` from `start` to `end`; one with a value counts in
// "count".
inline SyncSample sample(std::string uuid, std::string type, std::string start, std::string end,
                         std::optional<double> value, std::optional<std::string> source = {},
                         std::optional<std::string> text = {}) {
  return {.uuid = std::move(uuid),
          .type = std::move(type),
          .startAt = std::move(start),
          .endAt = std::move(end),
          .value = value,
          .valueText = std::move(text),
          .unit = value ? std::optional<std::string>("count") : std::nullopt,
          .sourceName = std::move(source)};
}

// A heart-rate sample of `type` at `at`, starting and ending there.
inline SyncSample heartSample(const std::string& type, std::string uuid, std::string at,
                              double value) {
  return {.uuid = std::move(uuid),
          .type = type,
          .startAt = at,
          .endAt = at,
          .value = value,
          .unit = std::string("count/min")};
}

// Every day of `type` with samples, from all its rows (only those the phone
// `device`'s batches last wrote, when given), by the rules the data view
// states: sums per source (the largest is the value), ranges over the
// samples with a value, durations on the day they end.
inline Series referenceSeries(test::Inspector& db, const std::string& type, Aggregate how,
                              const std::optional<std::string>& device = {}) {
  struct Day {
    std::map<std::string, double> sources;
    std::int64_t samples = 0;
    double sum = 0, min = 0, max = 0;
  };
  std::map<Millis, Day> days;
  Series series;
  series.type = type;
  series.how = how;
  std::vector<std::string> arguments{type};
  if (device) arguments.push_back(*device);
  for (const auto& row : db.rows(std::string("SELECT s.start_at, s.end_at, s.value, s.source_name "
                                             "FROM samples s JOIN ingest_batches b ON "
                                             "b.batch_id = s.batch_id WHERE s.type=?1") +
                                     (device ? " AND coalesce(b.device, '')=?2" : ""),
                                 arguments)) {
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

// The series of every phone, straight from the tables: each phone's own
// days (phones in name order, those with days only); with one phone its
// days, else for sums each day's phone values added, for other kinds none.
inline Series referenceAllPhones(test::Inspector& db, const std::string& type, Aggregate how) {
  Series all = referenceSeries(db, type, how);
  all.buckets.clear();
  for (const auto& row : db.rows("SELECT DISTINCT coalesce(device, '') FROM ingest_batches "
                                 "ORDER BY 1")) {
    Series one = referenceSeries(db, type, how, *row[0]);
    if (!one.buckets.empty()) all.phones.push_back({*row[0], one.buckets});
  }
  if (all.phones.size() == 1) {
    all.buckets = all.phones.front().buckets;
    return all;
  }
  if (how != Aggregate::sum) return all;
  std::map<Millis, Bucket> days;
  for (const PhoneBuckets& phone : all.phones) {
    for (const Bucket& day : phone.buckets) {
      Bucket& into = days[day.start];
      into.start = day.start;
      into.end = day.end;
      into.samples += day.samples;
      into.value += day.value;
      into.min = into.max = into.value;
      into.sources.emplace_back(phone.phone, day.value);
    }
  }
  for (auto& [start, day] : days) {
    std::sort(day.sources.begin(), day.sources.end(), [](const auto& a, const auto& b) {
      return a.second != b.second ? a.second > b.second : a.first < b.first;
    });
    all.buckets.push_back(day);
  }
  return all;
}

inline void expectSameBuckets(const std::vector<Bucket>& actual,
                              const std::vector<Bucket>& expected);

inline void expectSameSeries(const Series& actual, const Series& expected) {
  SCOPED_TRACE(expected.type);
  ASSERT_EQ(actual.phones.size(), expected.phones.size());
  for (std::size_t p = 0; p < actual.phones.size(); ++p) {
    SCOPED_TRACE(expected.phones[p].phone);
    EXPECT_EQ(actual.phones[p].phone, expected.phones[p].phone);
    expectSameBuckets(actual.phones[p].buckets, expected.phones[p].buckets);
  }
  EXPECT_EQ(actual.how, expected.how);
  EXPECT_EQ(actual.unparsed, expected.unparsed);
  expectSameBuckets(actual.buckets, expected.buckets);
}

inline void expectSameBuckets(const std::vector<Bucket>& actualBuckets,
                              const std::vector<Bucket>& expectedBuckets) {
  ASSERT_EQ(actualBuckets.size(), expectedBuckets.size());
  for (std::size_t i = 0; i < actualBuckets.size(); ++i) {
    SCOPED_TRACE(i);
    const Bucket &a = actualBuckets[i], &e = expectedBuckets[i];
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
