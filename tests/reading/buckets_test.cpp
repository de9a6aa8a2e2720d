/*
 * Checks how a time range is cut into periods for display. grainFor picks days, weeks or months so
 * that a range stays within a number of points, and rollUp joins day buckets into those periods.
 * Instants are milliseconds since the Unix epoch, while periods begin at local midnight, so the
 * roll-up cases fix TZ before they build a bucket.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "reading/series.h"
#include "reading/time_text.h"
#include "tests/support/environment.h"
#include "tests/support/instant.h"

namespace dovra {
namespace {

constexpr Millis kDay = 24 * 3600 * 1000;

// The hour is in UTC. Midnight in New York is therefore written as hour 5 in winter and hour 4 in
// summer.
Millis at(int year, unsigned month, unsigned day, int hour) {
  using namespace std::chrono;
  return duration_cast<milliseconds>(
             test::instant(year, month, day, hour, 0, 0, 0).time_since_epoch())
      .count();
}

TEST(Grain, FewEnoughBucketsForTheRange) {
  const struct {
    Millis days;
    int maxPoints;
    Grain grain;
  } cases[] = {
      {0, 400, Grain::day},      {1, 400, Grain::day},     {400, 400, Grain::day},
      {401, 400, Grain::week},   {2800, 400, Grain::week}, {2807, 400, Grain::month},
      {10, 10, Grain::day},      {11, 10, Grain::week},    {77, 10, Grain::month},
      {3650, 400, Grain::month},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.days);
    const Millis from = at(2024, 1, 1, 0);
    // With 400 points, 2800 days still fit as 400 weeks, but 2807 days would need 401 and go to
    // months. With 10 points, 77 days make 11 weeks, again one too many.
    EXPECT_EQ(grainFor(from, from + c.days * kDay, c.maxPoints), c.grain);
  }
  EXPECT_EQ(grainFor(at(2024, 2, 1, 0), at(2024, 1, 1, 0)), Grain::day);  // backwards
}

// Days in New York around the change to summer time (Sunday 10 March 2024).
Bucket day(int month, int dayOfMonth, std::int64_t samples, double value, double min, double max,
           std::vector<std::pair<std::string, double>> sources = {}) {
  // 17:00 UTC is noon or 13:00 in New York, so it lies on the wanted local day under either
  // offset; dayStart then goes back to midnight.
  const Millis start = timetext::dayStart(at(2024, month, dayOfMonth, 17));
  // The end is asked for and not computed as start plus kDay, because 10 March has just 23 hours.
  return {start, timetext::nextDayStart(start), samples, value, min, max, std::move(sources)};
}

struct Expected {
  Millis start, end;
  std::int64_t samples;
  double value, min, max;
  std::vector<std::pair<std::string, double>> sources = {};
};

TEST(RollUp, WeeksAndMonthsCombineAsTheAggregateAsks) {
  test::EnvironmentGuard tz("TZ", "America/New_York");
  // Both are Mondays at local midnight. The clock change between them makes this week 167 hours
  // long.
  const Millis weekOf4March = at(2024, 3, 4, 5), weekOf11March = at(2024, 3, 11, 4);
  const struct {
    const char* name;
    Aggregate how;
    Grain grain;
    std::vector<Bucket> days;
    std::vector<Expected> expected;
  } cases[] = {
      {"sums add per source; the largest source is the value",
       Aggregate::sum,
       Grain::week,
       {day(3, 9, 3, 100, 100, 100, {{"watch", 100}, {"phone", 80}}),
        day(3, 10, 1, 50, 50, 50, {{"phone", 50}}), day(3, 11, 1, 10, 10, 10, {{"watch", 10}})},
       {{weekOf4March, weekOf11March, 4, 130, 130, 130, {{"phone", 130}, {"watch", 100}}},
        {weekOf11March, at(2024, 3, 18, 4), 1, 10, 10, 10, {{"watch", 10}}}}},
      {"ranges keep the extremes and weigh the averages",
       Aggregate::range,
       Grain::month,
       {day(2, 29, 2, 60, 50, 70), day(3, 1, 6, 90, 40, 100), day(3, 31, 2, 40, 35, 45)},
       {{at(2024, 2, 1, 5), at(2024, 3, 1, 5), 2, 60, 50, 70},
        {at(2024, 3, 1, 5), at(2024, 4, 1, 4), 8, 77.5, 35, 100}}},
      {"durations add",
       Aggregate::duration,
       Grain::week,
       {day(3, 4, 2, 3600, 3600, 3600), day(3, 10, 1, 600, 600, 600)},
       {{weekOf4March, weekOf11March, 3, 4200, 4200, 4200}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // In the first case phone adds up to 80 + 50 = 130 and passes watch with 100, so the value is
    // 130 and not the 150 that adding the days' values would give. In March the averages are
    // weighed by samples: (6 * 90 + 2 * 40) / 8 = 77.5.
    const auto periods = rollUp(c.days, c.how, c.grain);
    ASSERT_EQ(periods.size(), c.expected.size());
    for (std::size_t i = 0; i < periods.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(periods[i].start, c.expected[i].start);
      EXPECT_EQ(periods[i].end, c.expected[i].end);
      EXPECT_EQ(periods[i].samples, c.expected[i].samples);
      EXPECT_DOUBLE_EQ(periods[i].value, c.expected[i].value);
      EXPECT_DOUBLE_EQ(periods[i].min, c.expected[i].min);
      EXPECT_DOUBLE_EQ(periods[i].max, c.expected[i].max);
      EXPECT_EQ(periods[i].sources, c.expected[i].sources);
    }
    // At day grain the buckets come back one for one, with their starts unchanged.
    const auto same = rollUp(c.days, c.how, Grain::day);
    ASSERT_EQ(same.size(), c.days.size());
    for (std::size_t i = 0; i < same.size(); ++i) EXPECT_EQ(same[i].start, c.days[i].start);
  }
}

}  // namespace
}  // namespace dovra
