// A household's phones sending to one data folder: the day cache's series,
// types, history and deletions of each phone and of every phone, held
// against the samples table joined to ingest_batches, after a build from
// nothing and after each batch applied to a cache built before it.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "reading/data_view.h"
#include "tests/reading/day_reference.h"
#include "tests/storage/storage_helpers.h"
#include "tests/support/environment.h"

namespace dovra {
namespace {

using testing_support::batchText;
using testing_support::expectSameSeries;
using testing_support::referenceAllPhones;
using testing_support::referenceSeries;

// The strings come before kHouseholds on purpose: objects at namespace scope in one file are
// initialized in the order they are defined, and that table copies these.
const std::string kSteps = "HKQuantityTypeIdentifierStepCount";
const std::string kHeart = "HKQuantityTypeIdentifierHeartRate";
const std::string kSleep = "HKCategoryTypeIdentifierSleepAnalysis";
const std::string kAlice = "Alice's iPhone";
const std::string kBob = "Bob's iPhone";
const std::string kMei = "美 的 iPhone";

// An instant: start and end are the same text, so the sample falls on one day whichever end is
// used to file it.
SyncSample steps(std::string uuid, std::string at, double value, std::string source) {
  return {.uuid = std::move(uuid),
          .type = kSteps,
          .startAt = at,
          .endAt = at,
          .value = value,
          .unit = std::string("count"),
          .sourceName = std::move(source)};
}

SyncSample heart(std::string uuid, std::string at, double value) {
  return testing_support::heartSample(kHeart, std::move(uuid), std::move(at), value);
}

// Carries no value and no unit. What counts for a duration is end minus start, credited to the day
// of the end.
SyncSample sleep(std::string uuid, std::string from, std::string to) {
  return {.uuid = std::move(uuid),
          .type = kSleep,
          .startAt = std::move(from),
          .endAt = std::move(to),
          .valueText = std::string("HKCategoryValueSleepAnalysisAsleepCore")};
}

// One batch as one phone sends it. The order of a household's steps is the order the batches are
// stored in.
struct Step {
  std::string device;
  std::vector<SyncSample> samples;
  std::vector<DeletedSample> deleted = {};
};

struct Household {
  const char* name;
  std::vector<Step> steps;
  // Must be in byte order, because it is compared with a sorted list: "" comes first, "Alice's
  // iPhone" before "iPhone", and the name in Chinese characters last.
  std::vector<std::string> phones;  // every phone there is at the end
};

// Alice walks little and has a calm heart, Bob walks a lot; both sleep.
Step alice(const std::string& day, const std::string& tag) {
  // The tag goes into every uuid, so a new day needs a new tag to add samples rather than write
  // old ones anew. One such day gives steps of 200 from the iPhone and 150 from the Watch, so a
  // value of 200, not 350; a heart rate of 58 to 62 with mean 60; and six hours of sleep.
  return {
      kAlice,
      {steps("a-s1-" + tag, day + "T08:00:00Z", 100, "Alice iPhone"),
       steps("a-s2-" + tag, day + "T09:00:00Z", 100, "Alice iPhone"),
       steps("a-w1-" + tag, day + "T09:10:00Z", 150, "Alice Watch"),
       heart("a-h1-" + tag, day + "T08:00:00Z", 58), heart("a-h2-" + tag, day + "T12:00:00Z", 62),
       sleep("a-z1-" + tag, day + "T00:00:00Z", day + "T06:00:00Z")}};
}

// The uuids depend on the tag alone, not on the device. A day gives 1600 steps from one source, so
// beside Alice's 200 the day of every phone comes to 1800.
Step bob(const std::string& day, const std::string& tag, const std::string& device = kBob) {
  return {
      device,
      {steps("b-s1-" + tag, day + "T08:00:00Z", 800, "Bob iPhone"),
       steps("b-s2-" + tag, day + "T10:00:00Z", 800, "Bob iPhone"),
       heart("b-h1-" + tag, day + "T08:30:00Z", 90), heart("b-h2-" + tag, day + "T13:00:00Z", 100),
       sleep("b-z1-" + tag, day + "T01:00:00Z", day + "T05:00:00Z")}};
}

// Replacing must change both phones. Once a-s1-1 is Bob's, Alice's iPhone has 100 steps left and
// her Watch 150, so her 9 March falls from 200 to 150 and takes another source's value, while
// Bob's rises from 1600 to 2000. In the last household, 1600 and 300 steps come from two sources
// under one device text, so that phone's value is 1600, not their sum.
const Household kHouseholds[] = {
    {"SameDays", {alice("2024-03-09", "1"), bob("2024-03-09", "1")}, {kAlice, kBob}},
    {"AloneOnSomeDays",
     {alice("2024-03-09", "1"), alice("2024-03-10", "2"), bob("2024-03-10", "2"),
      bob("2024-03-12", "4", kMei), alice("2024-03-11", "3")},
     {kAlice, kBob, kMei}},
    // Bob's batch writes Alice's samples anew, one on another day: they are Bob's now.
    {"ReplacedByTheOtherPhone",
     {alice("2024-03-09", "1"),
      bob("2024-03-09", "1"),
      {kBob,
       {steps("a-s1-1", "2024-03-09T08:00:00Z", 400, "Bob iPhone"),
        heart("a-h2-1", "2024-03-10T12:00:00Z", 120)}}},
     {kAlice, kBob}},
    {"DeletedByTheOtherPhone",
     {alice("2024-03-09", "1"),
      bob("2024-03-09", "1"),
      {kBob, {}, {{"a-s2-1", kSteps}, {"a-h1-1", kHeart}, {"a-z1-1", kSleep}}}},
     {kAlice, kBob}},
    {"NoDeviceText",
     {alice("2024-03-09", "1"), bob("2024-03-09", "1", ""), bob("2024-03-10", "2", "")},
     {"", kAlice}},
    // The same text from two phones is one phone.
    {"SameTextIsOnePhone",
     {bob("2024-03-09", "1", "iPhone"),
      alice("2024-03-09", "1"),
      {"iPhone", {steps("c-s1", "2024-03-09T18:00:00Z", 300, "Other iPhone")}}},
     {kAlice, "iPhone"}},
};

class HouseholdTest : public testing_support::IngestTest,
                      public testing::WithParamInterface<Household> {
 protected:
  // A member, so the zone is set before the test body runs, and both views and the reference work
  // out their days under the same one.
  test::EnvironmentGuard zone{"TZ", "Europe/Berlin"};
  // Two cache folders, so that the second view finds nothing the first one left behind.
  test::TempDir stepwise, fromNothing;

  // The index makes each batch id distinct: index 0 gives 00000001-0000-4000-8000-000000000000.
  // The clock moves on ten minutes per batch, which keeps the newest-first history free of ties.
  void store(const Step& step, int index) {
    char id[40];
    std::snprintf(id, sizeof id, "%08d-0000-4000-8000-000000000000", index + 1);
    now += std::chrono::minutes(10);
    EXPECT_EQ(ingest(batchText(id, step.samples, step.deleted, step.device)).status,
              IngestOutcome::stored);
  }

  // The phone is bound as ?1, so the SQL has to use that parameter; a null in the first column
  // reads as "".
  std::vector<std::string> column(const std::string& sql, const std::string& phone) {
    std::vector<std::string> values;
    for (const auto& row : db.rows(sql, {phone})) values.push_back(row[0].value_or(""));
    return values;
  }

  void expectAsTheTablesSay(DataView& view) {
    const std::pair<std::string, Aggregate> types[] = {
        {kSteps, Aggregate::sum}, {kHeart, Aggregate::range}, {kSleep, Aggregate::duration}};
    for (const auto& [type, how] : types) {
      // The upper bound, about 1.1e15 milliseconds or some 35,000 years, leaves no day out.
      // Without a phone the answer must also list each phone's own days.
      expectSameSeries(view.series(type, 0, 1LL << 50), referenceAllPhones(db, type, how));
      for (const std::string& phone : GetParam().phones) {
        SCOPED_TRACE(phone);
        // The reference for a single phone leaves its list of phones empty, so the view's must be
        // empty too.
        expectSameSeries(view.series(type, 0, 1LL << 50, phone),
                         referenceSeries(db, type, how, phone));
      }
    }
    std::vector<std::string> phones;
    for (const PhoneSummary& phone : view.phones()) phones.push_back(phone.device);
    // Sorted here, so the view's own order is not held to anything; a missing, extra or repeated
    // phone still fails.
    std::sort(phones.begin(), phones.end());
    EXPECT_EQ(phones, GetParam().phones);
    for (const std::string& phone : GetParam().phones) {
      SCOPED_TRACE(phone);
      // A sample belongs to the phone whose batch its row names. Both queries share this tail and
      // its ORDER BY, so names and counts line up row by row.
      const std::string joined =
          " FROM samples s JOIN ingest_batches b ON b.batch_id = s.batch_id "
          "WHERE coalesce(b.device, '') = ?1 GROUP BY s.type ORDER BY s.type";
      std::vector<std::string> names, counts;
      // Not sorted, so the view has to return the types in order of their names.
      for (const TypeInfo& info : view.types(phone)) {
        names.push_back(info.type);
        counts.push_back(std::to_string(info.count));
      }
      EXPECT_EQ(names, column("SELECT s.type" + joined, phone));
      EXPECT_EQ(counts, column("SELECT count(*)" + joined, phone));
      std::vector<std::string> batches;
      // The limit is far above the few batches of a household, and the order is kept: newest first
      // is part of what is checked.
      for (const BatchRow& row : view.batches(std::nullopt, 100, phone))
        batches.push_back(row.batchId);
      EXPECT_EQ(batches, column("SELECT batch_id FROM ingest_batches WHERE "
                                "coalesce(device, '') = ?1 ORDER BY received_at DESC",
                                phone));
      std::vector<std::string> deleted;
      // A deletion counts for the phone whose batch brought it, not for the one that sent the
      // sample. Both sides become "type count" texts in text order, so the view's own order does
      // not matter.
      for (const DeletionCount& count : view.deletionsByType(phone))
        deleted.push_back(count.type + " " + std::to_string(count.count));
      std::sort(deleted.begin(), deleted.end());
      EXPECT_EQ(deleted, column("SELECT d.type || ' ' || count(*) FROM deleted_samples d JOIN "
                                "ingest_batches b ON b.batch_id = d.batch_id WHERE "
                                "coalesce(b.device, '') = ?1 GROUP BY d.type ORDER BY 1",
                                phone));
    }
  }
};

TEST_P(HouseholdTest, EachPhoneAndEveryPhoneAsTheTablesSay) {
  const std::vector<Step>& steps = GetParam().steps;
  // The first batch is stored before the view exists, so the first refresh builds the cache and
  // each later one has a batch to apply to it.
  store(steps.front(), 0);
  DataView applied(temp.path(), stepwise.path());
  ASSERT_TRUE(applied.refresh());
  for (std::size_t i = 1; i < steps.size(); ++i) {
    store(steps[i], static_cast<int>(i));
    // Refreshing after each batch, not once at the end, makes replacements and deletions reach
    // days that are already in the cache.
    ASSERT_TRUE(applied.refresh());
  }
  {
    // The inner scope ends this trace, so failures of the second view are not labelled with it.
    SCOPED_TRACE("applied batch by batch");
    expectAsTheTablesSay(applied);
  }
  // Opened only after every batch is stored, on the same data, so it meets replaced and deleted
  // samples in their final state.
  DataView built(temp.path(), fromNothing.path());
  ASSERT_TRUE(built.refresh());
  SCOPED_TRACE("built from nothing");
  expectAsTheTablesSay(built);
}

// The household's name becomes part of the test's name, so it must be unique and free of spaces
// and punctuation.
INSTANTIATE_TEST_SUITE_P(Households, HouseholdTest, testing::ValuesIn(kHouseholds),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace dovra
