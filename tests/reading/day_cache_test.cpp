/*
 * Checks the day cache through DataView by comparing its daily series with a reference computed
 * directly from the samples table. The fixture ingests one batch in New York time; a test then
 * opens a view, calls refresh to bring the cache up to date, and reads series and types. Later
 * batches, stopped refreshes, harmed cache files, replaced databases and a changed time zone each
 * have to end in the same agreement after another refresh. The remaining tests cover file modes
 * and the choice of the default folder.
 */
#include "reading/day_cache.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "reading/data_view.h"
#include "tests/reading/day_reference.h"
#include "tests/storage/storage_helpers.h"
#include "tests/support/environment.h"
#include "tests/support/files.h"

namespace dovra {
namespace {

using testing_support::batchText;
using testing_support::expectSameSeries;
using testing_support::referenceAllPhones;
using testing_support::sample;

const std::string kSteps = "HKQuantityTypeIdentifierStepCount";
const std::string kHeart = "quantity.heart_rate";
const std::string kSleep = "HKCategoryTypeIdentifierSleepAnalysis";
// The samples of this type carry numbers and are expected as a daily range; those of the next
// carry a text and are expected as a duration.
const std::string kNewNumber = "quantity.something_new";
const std::string kNewText = "category.something_odd";

// Around the change to summer time in New York (Sunday 10 March 2024).
std::vector<SyncSample> firstSamples() {
  const auto steps = [](const char* uuid, const char* at, double value,
                        std::optional<std::string> source) {
    return sample(uuid, kSteps, at, at, value, std::move(source));
  };
  // Local midnight is 05:00Z on 9 and 10 March but 04:00Z on 11 March. So s5, at 04:59:59.999Z, is
  // the last millisecond of 9 March, s4 falls at 00:30 on 10 March, s6 at 23:30 that same day, and
  // h5 at 00:30 on 11 March. s7 and z3 have a time that cannot be parsed, h3 has no value, h4 is
  // written with an offset, and z4 ends before it starts.
  return {
      steps("s1", "2024-03-09T15:00:00Z", 1000, "iPhone"),
      steps("s2", "2024-03-09T15:05:00Z", 800, "Watch"),
      steps("s3", "2024-03-09T20:00:00Z", 400, "Watch"),
      steps("s4", "2024-03-10T05:30:00Z", 50, std::nullopt),
      steps("s5", "2024-03-10T04:59:59.999Z", 7, "iPhone"),
      steps("s6", "2024-03-11T03:30:00Z", 300, "iPhone"),
      steps("s7", "not a time", 5, "iPhone"),
      sample("h1", kHeart, "2024-03-09T12:00:00Z", "2024-03-09T12:00:00Z", 60),
      sample("h2", kHeart, "2024-03-09T13:00:00Z", "2024-03-09T13:00:00Z", 90),
      sample("h3", kHeart, "2024-03-09T14:00:00Z", "2024-03-09T14:00:00Z", std::nullopt),
      sample("h4", kHeart, "2024-03-10T12:00:00.500+02:00", "2024-03-10T12:00:00.500+02:00", 70),
      sample("h5", kHeart, "2024-03-11T04:30:00Z", "2024-03-11T04:30:00Z", 100),
      sample("z1", kSleep, "2024-03-10T03:00:00Z", "2024-03-10T11:00:00Z", {}, {}, "asleep"),
      sample("z2", kSleep, "2024-03-10T18:00:00Z", "2024-03-10T18:30:00Z", {}, {}, "awake"),
      sample("z3", kSleep, "2024-03-10T18:00:00Z", "later", {}, {}, "asleep"),
      sample("z4", kSleep, "2024-03-11T18:00:00Z", "2024-03-11T17:00:00Z", {}, {}, "asleep"),
      sample("n1", kNewNumber, "2024-03-12T10:00:00Z", "2024-03-12T10:00:00Z", 3),
      sample("n2", kNewNumber, "2024-03-12T11:00:00Z", "2024-03-12T11:00:00Z", 5),
      sample("t1", kNewText, "2024-03-12T10:00:00Z", "2024-03-12T10:45:00Z", {}, {}, "on"),
  };
}

const char* const kBatch1 = "11111111-1111-4111-8111-111111111111";
const char* const kBatch2 = "22222222-2222-4222-8222-222222222222";
const char* const kBatch3 = "33333333-3333-4333-8333-333333333333";

class DayCacheTest : public testing_support::IngestTest {
 protected:
  // Members are constructed before SetUp runs, so the zone is in place before the first ingest,
  // and the cache and the reference cut days alike.
  test::EnvironmentGuard zone{"TZ", "America/New_York"};
  test::TempDir cache;

  void SetUp() override { ingest(batchText(kBatch1, firstSamples())); }

  // Every type's series over March, and over one hour of 10 March (its day
  // only), equal what the samples table says.
  void expectSeriesFollowTheSamples(DataView& view, bool textTypeGone = false) {
    // Both bounds are local midnights; the UTC hours differ, 05:00 and 04:00, because summer time
    // begins between them.
    const Millis march = *timetext::parse("2024-03-01T05:00:00Z");
    const Millis april = *timetext::parse("2024-04-01T04:00:00Z");
    const Millis tenth = timetext::dayStart(*timetext::parse("2024-03-10T12:00:00Z"));
    const std::pair<std::string, Aggregate> types[] = {{kSteps, Aggregate::sum},
                                                       {kHeart, Aggregate::range},
                                                       {kSleep, Aggregate::duration},
                                                       {kNewNumber, Aggregate::range},
                                                       {kNewText, Aggregate::duration}};
    for (const auto& [type, how] : types) {
      if (textTypeGone && type == kNewText) {
        EXPECT_TRUE(view.series(type, march, april).buckets.empty());
        continue;
      }
      const Series all = referenceAllPhones(db, type, how);
      expectSameSeries(view.series(type, march, april), all);
      // The expected single day is cut out of the full reference. Phones left without a bucket are
      // dropped as well, since the view is expected to list only phones with data in the range
      // asked for.
      Series day = all;
      const auto other = [&](const Bucket& bucket) { return bucket.start != tenth; };
      std::erase_if(day.buckets, other);
      for (PhoneBuckets& phone : day.phones) std::erase_if(phone.buckets, other);
      std::erase_if(day.phones, [](const PhoneBuckets& phone) { return phone.buckets.empty(); });
      // The hour runs from 17:00Z to 18:00Z, and no step sample lies in it, yet the whole bucket
      // of 10 March must come back: a range selects days by overlap and does not trim them.
      expectSameSeries(view.series(type, tenth + 12 * 3600 * 1000, tenth + 13 * 3600 * 1000), day);
    }
  }
};

TEST_F(DayCacheTest, SeriesOfEachKindEqualADirectAggregate) {
  DataView view(temp.path(), cache.path());
  // Opening a view builds nothing. Until the first refresh the series and the type list are empty,
  // not an error.
  EXPECT_FALSE(view.cacheReady());
  EXPECT_TRUE(view.series(kSteps, 0, 1LL << 50).buckets.empty());
  EXPECT_TRUE(view.types().empty());
  ASSERT_TRUE(view.refresh());
  EXPECT_TRUE(view.cacheReady());
  expectSeriesFollowTheSamples(view);

  // Spot checks of the rules themselves, beside the reference.
  const Series steps = view.series(kSteps, 0, 1LL << 50);
  ASSERT_EQ(steps.buckets.size(), 2u);
  EXPECT_EQ(steps.buckets[0].end - steps.buckets[0].start, 24 * 3600 * 1000);
  // 10 March loses an hour to summer time, so a day's end cannot be had by adding 24 hours to its
  // start.
  EXPECT_EQ(steps.buckets[1].end - steps.buckets[1].start, 23 * 3600 * 1000);
  EXPECT_DOUBLE_EQ(steps.buckets[0].value, 1200);  // the watch, not phone + watch
  // Watch is s2 + s3 = 800 + 400; iPhone is s1 + s5 = 1000 + 7. Both sources are listed although
  // only the larger total becomes the day's value.
  EXPECT_EQ(steps.buckets[0].sources,
            (std::vector<std::pair<std::string, double>>{{"Watch", 1200}, {"iPhone", 1007}}));
  EXPECT_EQ(steps.unparsed, 1);
  const Series sleep = view.series(kSleep, 0, 1LL << 50);
  ASSERT_FALSE(sleep.buckets.empty());
  // z1 lasts 8 hours of real time, though local clocks read 22:00 to 07:00, and counts on the day
  // it ends. z2 adds its 30 minutes despite its different text.
  EXPECT_DOUBLE_EQ(sleep.buckets[0].value, (8 * 60 + 30) * 60 * 1000.0);
}

TEST_F(DayCacheTest, TheTypeListCountsEveryType) {
  DataView view(temp.path(), cache.path());
  ASSERT_TRUE(view.refresh());
  const auto types = view.types();
  ASSERT_EQ(types.size(), 5u);
  for (const TypeInfo& info : types) {
    SCOPED_TRACE(info.type);
    const auto rows = db.rows("SELECT start_at FROM samples WHERE type=?1", {info.type});
    // The count includes rows whose start cannot be parsed: steps count 7 with s7, while the first
    // and last start below leave it out.
    EXPECT_EQ(info.count, static_cast<std::int64_t>(rows.size()));
    std::vector<Millis> starts;
    for (const auto& row : rows) {
      if (const auto start = timetext::parse(*row[0])) starts.push_back(*start);
    }
    std::sort(starts.begin(), starts.end());
    // front() and back() need at least one parsed start, which each of the five types has.
    EXPECT_EQ(info.firstStart, starts.front());
    EXPECT_EQ(info.lastStart, starts.back());
    const bool counted = info.type == kSleep || info.type == kNewText;
    EXPECT_EQ(info.unit, counted ? "" : "count");
  }
  // The expected order is the byte order of the names, in which capitals sort before small
  // letters.
  EXPECT_EQ(types[0].type, kSleep);
  EXPECT_EQ(types[0].how, Aggregate::duration);
  EXPECT_EQ(types[1].type, kSteps);
  EXPECT_EQ(types[2].type, kNewText);
  EXPECT_EQ(types[2].how, Aggregate::duration);
  EXPECT_EQ(types[3].type, kHeart);
  EXPECT_EQ(types[4].how, Aggregate::range);
}

// How the cache learns which samples a batch touched.
enum class RawFile { kept, removed, altered };

// Runs the same batches with the raw file intact, gone or changed; the expected series do not
// depend on which.
class DayCacheFollows : public DayCacheTest, public testing::WithParamInterface<RawFile> {
 protected:
  // The damage is done after the ingest and before the caller's next refresh, so the database is
  // complete and only the raw file differs.
  void ingestAndDamage(const std::string& id, const std::string& text) {
    using namespace std::chrono_literals;
    ingest(text);
    const auto file = rawFile(2024y / 5, id);
    if (GetParam() == RawFile::removed) std::filesystem::remove(file);
    // A trailing space leaves the JSON's meaning alone and changes only the file's bytes and size.
    if (GetParam() == RawFile::altered) test::writeFile(file, test::readFile(file) + " ");
  }
};

TEST_P(DayCacheFollows, BatchesThatReplaceAndDeleteSamples) {
  // Completes the cache first, so that the batches below are applied to existing days and not
  // swept up in a first build.
  DataView view(temp.path(), cache.path());
  ASSERT_TRUE(view.refresh());
  // The highest heart rate moves to another day and drops; a watch's steps
  // move a day on; a new sample comes.
  ingestAndDamage(
      kBatch2,
      batchText(kBatch2,
                {sample("h2", kHeart, "2024-03-11T13:00:00Z", "2024-03-11T13:00:00Z", 65),
                 sample("s3", kSteps, "2024-03-10T20:00:00Z", "2024-03-10T20:00:00Z", 400, "Watch"),
                 sample("z5", kSleep, "2024-03-12T01:00:00Z", "2024-03-12T02:00:00Z", {}, {},
                        "asleep")}));
  // A replaced sample touches two days. Moving h2 drops the maximum of 9 March from 90 to 60, and
  // moving s3 cuts the watch there to 800, so the phone's 1007 now leads.
  ASSERT_TRUE(view.refresh());
  expectSeriesFollowTheSamples(view);
  // The lowest heart rate, a step sample and the only sample of a type go.
  ingestAndDamage(kBatch3, batchText(kBatch3, {}, {{"h1", kHeart}, {"s2", {}}, {"t1", {}}}));
  ASSERT_TRUE(view.refresh());
  // Two of the three deletions name no type, so the days to correct have to be found from the uuid
  // alone. With t1 gone its type has no samples left and must leave the type list too.
  expectSeriesFollowTheSamples(view, true);
  std::vector<std::string> types;
  for (const TypeInfo& info : view.types()) types.push_back(info.type);
  EXPECT_EQ(types, (std::vector<std::string>{kSleep, kSteps, kHeart, kNewNumber}));
}

std::string rawFileName(const testing::TestParamInfo<RawFile>& info) {
  const char* const names[] = {"kept", "removed", "altered"};
  // Indexed by the enum's value, so the names must stay in the order of RawFile.
  return names[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(RawFiles, DayCacheFollows,
                         testing::Values(RawFile::kept, RawFile::removed, RawFile::altered),
                         rawFileName);

TEST_F(DayCacheTest, AStoppedRefreshGoesOnWhereItStopped) {
  DataView view(temp.path(), cache.path());
  ASSERT_TRUE(view.refresh());
  ingest(batchText(kBatch2,
                   {sample("h6", kHeart, "2024-03-09T16:00:00Z", "2024-03-09T16:00:00Z", 40)}));
  ingest(batchText(kBatch3,
                   {sample("h7", kHeart, "2024-03-09T17:00:00Z", "2024-03-09T17:00:00Z", 140)}));
  std::vector<std::pair<std::int64_t, std::int64_t>> calls;
  // Returning false stops the refresh, which then reports that it is not complete.
  EXPECT_FALSE(view.refresh([&](std::int64_t done, std::int64_t total) {
    calls.emplace_back(done, total);
    return false;
  }));
  // The callback comes after a batch has been applied: one of two is done, and its sample is
  // already visible below.
  EXPECT_EQ(calls, (std::vector<std::pair<std::int64_t, std::int64_t>>{{1, 2}}));
  // One batch in: the lower rate counts, the higher one not yet.
  const Series behind = view.series(kHeart, 0, 1LL << 50);
  ASSERT_FALSE(behind.buckets.empty());
  // 40 is h6 from the first pending batch; the maximum is still 90 from h2, as the 140 of h7 waits
  // in the second.
  EXPECT_DOUBLE_EQ(behind.buckets[0].min, 40);
  EXPECT_DOUBLE_EQ(behind.buckets[0].max, 90);
  ASSERT_TRUE(view.refresh());
  expectSeriesFollowTheSamples(view);
}

TEST_F(DayCacheTest, ADeletedOrDamagedCacheIsRebuilt) {
  const std::function<void(const std::filesystem::path&)> harms[] = {
      [](const auto& file) { std::filesystem::remove(file); },
      [](const auto& file) { test::writeFile(file, std::string(4096, 'x')); },
  };
  // The second harm is done to the cache rebuilt after the first, so each round starts from a
  // working file.
  for (const auto& harm : harms) {
    std::filesystem::path file;
    {
      // The inner block closes this view before its file is harmed.
      DataView view(temp.path(), cache.path());
      ASSERT_TRUE(view.refresh());
    }
    for (const auto& entry : std::filesystem::directory_iterator(cache.path())) {
      // Side files end in .sqlite3-wal or .sqlite3-shm, which are other extensions, so only the
      // main file matches.
      if (entry.path().extension() == ".sqlite3") file = entry.path();
    }
    ASSERT_FALSE(file.empty());
    harm(file);
    std::error_code ignored;
    // A write-ahead log left behind could bring old pages back into the file. The error_code
    // overload keeps a failure here from throwing.
    std::filesystem::remove(file.string() + "-wal", ignored);
    DataView view(temp.path(), cache.path());
    EXPECT_FALSE(view.cacheReady());
    ASSERT_TRUE(view.refresh());
    expectSeriesFollowTheSamples(view);
  }
}

TEST_F(DayCacheTest, AnotherDatabaseOrZoneGetsItsOwnCache) {
  {
    DataView view(temp.path(), cache.path());
    ASSERT_TRUE(view.refresh());
  }
  // Another data folder beside it, sharing the cache folder.
  test::TempDir other;
  {
    Storage storage(other.path());
    // The DataView named view has gone out of scope, so this is a call to a helper function. A
    // DataView of that name in this scope would hide it, hence second and third below.
    storage.ingest(view(batchText(kBatch2, {sample("o1", kSteps, "2024-03-09T15:00:00Z",
                                                   "2024-03-09T15:00:00Z", 9, "iPhone")})));
  }
  DataView second(other.path(), cache.path());
  ASSERT_TRUE(second.refresh());
  // The one step sample of the other folder and no heart rate: nothing of the first folder's days
  // shows through the shared cache folder.
  EXPECT_EQ(second.series(kSteps, 0, 1LL << 50).buckets.size(), 1u);
  EXPECT_EQ(second.series(kHeart, 0, 1LL << 50).buckets.size(), 0u);

  // The first database replaced by a new file with other batches.
  std::filesystem::remove(layout::database(temp.path()));
  {
    Storage storage(temp.path());
    storage.ingest(view(batchText(
        kBatch3, {sample("r1", kHeart, "2024-03-09T15:00:00Z", "2024-03-09T15:00:00Z", 77)})));
  }
  // Opened after the replacement, so the reference reads the new file.
  test::Inspector replaced(layout::database(temp.path()));
  DataView third(temp.path(), cache.path());
  // The path is unchanged, so the path alone must not be what ties a cache to its database.
  EXPECT_FALSE(third.cacheReady());
  ASSERT_TRUE(third.refresh());
  expectSameSeries(third.series(kHeart, 0, 1LL << 50),
                   referenceAllPhones(replaced, kHeart, Aggregate::range));
  EXPECT_TRUE(third.series(kSteps, 0, 1LL << 50).buckets.empty());

  // Another zone: other days.
  test::EnvironmentGuard shanghai("TZ", "Asia/Shanghai");
  // The zone is looked at on each call, not fixed when the view opens: the same object stops being
  // ready once TZ changes. The sample at 15:00Z stays on 9 March, but its day now starts at 16:00Z
  // on 8 March instead of 05:00Z on 9 March.
  EXPECT_FALSE(third.cacheReady());
  EXPECT_TRUE(third.series(kHeart, 0, 1LL << 50).buckets.empty());
  ASSERT_TRUE(third.refresh());
  expectSameSeries(third.series(kHeart, 0, 1LL << 50),
                   referenceAllPhones(replaced, kHeart, Aggregate::range));
}

TEST_F(DayCacheTest, TheCacheIsTheOwnersAlone) {
  const auto folder = cache.path() / "made";
  // The folder does not exist yet, so its mode is the one the view gives it.
  DataView view(temp.path(), folder);
  ASSERT_TRUE(view.refresh());
  struct stat status {};
  ASSERT_EQ(::stat(folder.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0700u);
  // The view is still open, so side files SQLite keeps beside the cache are checked as well.
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    SCOPED_TRACE(entry.path().string());
    ASSERT_EQ(::stat(entry.path().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
  }
}

TEST(DayCacheFolder, FollowsTheCacheHomeWhenAbsolute) {
  test::EnvironmentGuard home("HOME", "/home/anna");
  const struct {
    // No value means the variable is unset. A relative path is ignored in favour of the folder
    // under HOME.
    std::optional<std::string> xdg;
    std::filesystem::path folder;
  } cases[] = {
      {std::nullopt, "/home/anna/.cache/dovra"},
      {"/var/cache/anna", "/var/cache/anna/dovra"},
      {"relative/cache", "/home/anna/.cache/dovra"},
      {"", "/home/anna/.cache/dovra"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.xdg.value_or("unset"));
    // Set inside the loop, before the call that reads it, so each case sees its own value.
    test::EnvironmentGuard xdg("XDG_CACHE_HOME", c.xdg);
    EXPECT_EQ(DayCache::defaultFolder(), c.folder);
  }
}

}  // namespace
}  // namespace dovra
