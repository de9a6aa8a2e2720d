// The day cache's first build: one pass over the samples in storage order,
// a few rows a chunk here, while batches come, with another view taking
// turns in it, and in zones whose days are not whole hours apart.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "reading/day_cache.h"
#include "reading/reader.h"
#include "tests/reading/day_reference.h"
#include "tests/storage/storage_helpers.h"
#include "tests/support/environment.h"

namespace dovra {
namespace {

using testing_support::batchText;
using testing_support::expectSameSeries;
using testing_support::referenceAllPhones;
using testing_support::sample;

const std::string kSteps = "HKQuantityTypeIdentifierStepCount";
const std::string kHeart = "quantity.heart_rate";
const std::string kSleep = "HKCategoryTypeIdentifierSleepAnalysis";
const char* const kFirst = "aaaaaaaa-0000-4000-8000-000000000001";
const char* const kMidway = "bbbbbbbb-0000-4000-8000-000000000002";
constexpr int kRowsAChunk = 3;
constexpr Millis kAllTime = 1LL << 50;

// Twelve samples over four days, stored in this order: steps and a heart
// rate in the afternoon, a night's sleep into the next day.
std::vector<SyncSample> twelveSamples() {
  std::vector<SyncSample> all;
  for (int i = 0; i < 12; ++i) {
    const std::string day = "2024-03-0" + std::to_string(1 + i / 3);
    const std::string uuid = "u" + std::to_string(i);
    if (i % 3 == 2) {
      const std::string next = "2024-03-0" + std::to_string(2 + i / 3);
      all.push_back(
          sample(uuid, kSleep, day + "T22:00:00Z", next + "T06:00:00Z", {}, {}, "asleep"));
    } else {
      const std::string at = day + "T1" + std::to_string(i % 3) + ":00:00Z";
      all.push_back(sample(uuid, i % 3 == 0 ? kSteps : kHeart, at, at, 10.0 * (i + 1), "Watch"));
    }
  }
  return all;
}

class DayCacheBuild : public testing_support::IngestTest {
 protected:
  test::EnvironmentGuard zone{"TZ", "Europe/Berlin"};
  test::TempDir cache;
  std::optional<Reader> reader;

  void SetUp() override {
    ingest(batchText(kFirst, twelveSamples()));
    reader.emplace(temp.path());
  }

  DayCache days() { return DayCache(cache.path(), *reader, ::geteuid(), kRowsAChunk); }

  // Every series and the type list as the samples table has them now.
  void expectTheSamples(DayCache& days) {
    const std::pair<std::string, Aggregate> kinds[] = {
        {kSteps, Aggregate::sum}, {kHeart, Aggregate::range}, {kSleep, Aggregate::duration}};
    for (const auto& [type, how] : kinds) {
      expectSameSeries(days.series(type, 0, kAllTime), referenceAllPhones(db, type, how));
    }
    std::map<std::string, std::int64_t> listed, stored;
    for (const TypeInfo& info : days.types()) {
      listed[info.type] = info.count;
      const auto range =
          db.rows("SELECT min(start_at), max(start_at) FROM samples WHERE type=?1", {info.type});
      EXPECT_EQ(info.firstStart, timetext::parse(*range[0][0])) << info.type;
      EXPECT_EQ(info.lastStart, timetext::parse(*range[0][1])) << info.type;
    }
    for (const auto& row : db.rows("SELECT type, count(*) FROM samples GROUP BY type")) {
      stored[*row[0]] = std::stoll(*row[1]);
    }
    EXPECT_EQ(listed, stored);
  }
};

// A batch stored while the build is a chunk in, doing one thing.
struct Midway {
  const char* name;
  std::vector<SyncSample> samples;
  std::vector<DeletedSample> deleted;
  std::string device = "iPhone";
};

class MidwayBatch : public DayCacheBuild, public testing::WithParamInterface<Midway> {};

TEST_P(MidwayBatch, IsCountedOnceWhereItPutsItsSamples) {
  DayCache cache = days();
  int chunks = 0;
  ASSERT_TRUE(cache.refresh([&](std::int64_t, std::int64_t) {
    if (++chunks == 1) {
      const Midway& midway = GetParam();
      ingest(batchText(kMidway, midway.samples, midway.deleted, midway.device));
    }
    return true;
  }));
  EXPECT_GT(chunks, 2);  // the batch came while the scan had rows to go
  expectTheSamples(cache);
  EXPECT_EQ(cache.batchesBehind(), 0);
}

const Midway kMidways[] = {
    // u0 and u1 are behind the scan when the batch comes, u9 and u10 ahead.
    {"ReplacesASamplePassed",
     {sample("u0", kSteps, "2024-03-04T09:00:00Z", "2024-03-04T09:00:00Z", 5, "Watch")},
     {}},
    {"ReplacesASampleAhead",
     {sample("u10", kHeart, "2024-03-01T09:00:00Z", "2024-03-01T09:00:00Z", 200, "Watch")},
     {}},
    {"DeletesASamplePassed", {}, {{"u1", kHeart}}},
    {"DeletesASampleAhead", {}, {{"u9", kSteps}}},
    {"AddsSamples",
     {sample("n1", kSteps, "2024-03-01T11:00:00Z", "2024-03-01T11:00:00Z", 7, "Phone"),
      sample("n2", kSleep, "2024-03-04T23:00:00Z", "2024-03-05T05:00:00Z", {}, {}, "asleep")},
     {}},
    {"AnotherPhoneTakesASample",
     {sample("u0", kSteps, "2024-03-01T10:00:00Z", "2024-03-01T10:00:00Z", 10, "Watch"),
      sample("u11", kSleep, "2024-03-04T22:00:00Z", "2024-03-05T07:00:00Z", {}, {}, "awake")},
     {},
     "iPad"},
};

INSTANTIATE_TEST_SUITE_P(Batches, MidwayBatch, testing::ValuesIn(kMidways),
                         [](const testing::TestParamInfo<Midway>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(DayCacheBuild, TwoViewsTakeTurnsInOneBuild) {
  DayCache first = days();
  DayCache second = days();
  EXPECT_FALSE(first.refresh([](std::int64_t, std::int64_t) { return false; }));
  ingest(batchText(
      kMidway, {sample("u0", kSteps, "2024-03-03T09:00:00Z", "2024-03-03T09:00:00Z", 3, "Watch")}));
  int turns = 0;
  // Each gives way to the other after every chunk.
  while (!second.refresh([&](std::int64_t, std::int64_t) { return ++turns % 2 == 0; }) ||
         !first.refresh([&](std::int64_t, std::int64_t) { return ++turns % 2 == 0; })) {
    ASSERT_LT(turns, 100);
  }
  expectTheSamples(first);
  expectTheSamples(second);
}

TEST_F(DayCacheBuild, DrawsTheChartsBeforeItCompletes) {
  DayCache cache = days();
  EXPECT_EQ(cache.batchesBehind(), 1);
  EXPECT_FALSE(cache.refresh([&](std::int64_t, std::int64_t) { return !cache.ready(); }));
  ASSERT_TRUE(cache.ready());
  expectTheSamples(cache);
  EXPECT_EQ(cache.batchesBehind(), 1);  // not complete: no batch can be applied yet
  ASSERT_TRUE(cache.refresh());
  EXPECT_EQ(cache.batchesBehind(), 0);
  ingest(batchText(kMidway, {}, {{"u3", kSteps}}));
  EXPECT_EQ(cache.batchesBehind(), 1);
  ASSERT_TRUE(cache.refresh());
  expectTheSamples(cache);
}

// Zones whose offsets are not whole hours, two of them with summer time:
// every day's counts, by start for steps and by end for sleep, as SQLite's
// own local dates give them.
class ZoneDays : public testing_support::IngestTest,
                 public testing::WithParamInterface<const char*> {
 protected:
  test::EnvironmentGuard zone{"TZ", std::string(GetParam())};
  test::TempDir cache;

  // Per local date: how many samples and what their values add up to.
  using Dates = std::map<std::string, std::pair<std::int64_t, double>>;

  Dates fromSql(const char* column, const std::string& type) {
    Dates dates;
    for (const auto& row : db.rows(std::string("SELECT date(") + column +
                                       ", 'localtime'), count(*), total(value) FROM samples "
                                       "WHERE type=?1 GROUP BY 1",
                                   {type})) {
      dates[*row[0]] = {std::stoll(*row[1]), std::stod(*row[2])};
    }
    return dates;
  }

  Dates fromCache(const Series& series) {
    Dates dates;
    for (const Bucket& bucket : series.buckets) {
      const auto date = db.rows("SELECT date(?1, 'unixepoch', 'localtime')",
                                {std::to_string(bucket.start / 1000)});
      const double value = series.how == Aggregate::sum ? bucket.value : 0;
      dates[*date[0][0]] = {bucket.samples, value};
    }
    return dates;
  }
};

// Around the given UTC days: a sample every 25 minutes over two days, and at
// each local midnight the cache finds, a millisecond either side.
std::vector<SyncSample> around(const std::vector<std::string>& dates) {
  std::vector<SyncSample> all;
  timetext::LocalDays days;
  const auto text = [](Millis at) {
    const auto seconds = static_cast<std::time_t>(at / 1000);
    std::tm utc{};
    ::gmtime_r(&seconds, &utc);
    char buffer[40];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%S", &utc);
    return std::string(buffer) + "." + std::to_string(1000 + at % 1000).substr(1) + "Z";
  };
  const auto add = [&](Millis at, double value) {
    const std::string uuid = "z" + std::to_string(all.size());
    all.push_back(testing_support::sample(uuid, kSteps, text(at), text(at), value));
    all.push_back(testing_support::sample(uuid + "s", kSleep, text(at - 3600 * 1000), text(at), {},
                                          {}, "asleep"));
  };
  std::set<Millis> midnights;
  for (const std::string& date : dates) {
    const Millis from = *timetext::parse(date + "T00:00:00Z") - 24 * 3600 * 1000;
    for (Millis at = from; at < from + 48LL * 3600 * 1000; at += 25 * 60 * 1000) {
      add(at, 1);
      const Millis midnight = days.startOf(at);
      if (!midnights.insert(midnight).second) continue;
      add(midnight - 1, 10);
      add(midnight, 100);
    }
  }
  return all;
}

TEST_P(ZoneDays, EachDayHoldsWhatSqliteDatesThere) {
  // Adelaide's clocks go back on 7 April 2024 and on 6 October forward;
  // St John's go forward on 10 March and back on 3 November.
  ingest(batchText(kFirst,
                   around({"2024-03-10", "2024-04-07", "2024-10-06", "2024-11-03", "2024-12-31"})));
  Reader reader(temp.path());
  DayCache days(cache.path(), reader, ::geteuid(), 500);
  ASSERT_TRUE(days.refresh());
  EXPECT_EQ(fromCache(days.series(kSteps, 0, kAllTime)), fromSql("start_at", kSteps));
  Dates ends = fromSql("end_at", kSleep);
  for (auto& [date, counted] : ends) counted.second = 0;
  EXPECT_EQ(fromCache(days.series(kSleep, 0, kAllTime)), ends);
}

INSTANTIATE_TEST_SUITE_P(Zones, ZoneDays,
                         testing::Values("Asia/Kolkata", "Asia/Kathmandu", "Australia/Adelaide",
                                         "America/St_Johns"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           std::string name = info.param;
                           std::erase_if(name, [](char c) { return c == '/' || c == '_'; });
                           return name;
                         });

}  // namespace
}  // namespace dovra
