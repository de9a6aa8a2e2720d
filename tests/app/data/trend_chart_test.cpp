/*
 * Checks how buckets of readings turn into text, a time span and a drawn chart. The helpers
 * bucket() and days() build the input; bucketText and spanOf are then called directly over tables
 * of cases, while the TrendChart tests pass buckets to display() and read the outcome back from
 * the Qt Charts objects behind chart(): its axes, its series and their points. Bucket bounds come
 * from timetext, so they follow local days. The hover test sends a mouse move through the view and
 * therefore needs the chart sized, filled and shown before it maps a position.
 */
#include "app/data/trend_chart.h"

#include <gtest/gtest.h>

#include <QAreaSeries>
#include <QDateTimeAxis>
#include <QLineSeries>
#include <QSet>
#include <QSignalSpy>
#include <QTest>
#include <QValueAxis>

#include "app/data/chart_span.h"
#include "app/data/trends_tab.h"
#include "reading/time_text.h"
#include "tests/app/data/data_fixture.h"
#include "tests/app/qt_wait.h"

namespace dovra {
namespace {

using test::instant;
using test::millis;

// Min and max stay 0 unless given, so a test about ranges has to set them, here or on the finished
// bucket.
Bucket bucket(Millis start, Millis end, double value, double min = 0, double max = 0,
              std::vector<std::pair<std::string, double>> sources = {}) {
  return {.start = start,
          .end = end,
          .samples = 1,
          .value = value,
          .min = min,
          .max = max,
          .sources = std::move(sources)};
}

// `count` local days from the 2025-03-03 (a Monday) on, one bucket each.
std::vector<Bucket> days(int count, double value) {
  std::vector<Bucket> result;
  Millis start = timetext::dayStart(millis(instant(2025, 3, 3, 12, 0, 0, 0)));
  for (int k = 0; k < count; ++k) {
    // Each bucket ends where the next one starts, so the run has no gaps. Asking for the next
    // day's start instead of adding 24 hours keeps this true across a clock change. Values climb
    // by one a day: days(3, 10) holds 10, 11 and 12.
    const Millis end = timetext::nextDayStart(start);
    result.push_back(bucket(start, end, value + k));
    start = end;
  }
  return result;
}

TEST(BucketText, SaysTheSpanAndTheValueAsTheAggregateHasIt) {
  // A bucket's end is exclusive: Monday's bucket ends as Tuesday begins, and seven days end at the
  // start of 2025-03-10, which the weekly text has to show as 2025-03-09.
  const Millis monday = days(1, 0)[0].start, tuesday = days(1, 0)[0].end;
  const Millis nextMonday = days(7, 0).back().end;
  const Millis april = timetext::dayStart(millis(instant(2025, 4, 1, 12, 0, 0, 0)));
  // A single source goes unnamed, while two are listed after the total. The average 71.25 is
  // rounded to 71.3, and 27,000,000 ms read as 7.5 hours. A line break in a source's name comes
  // out as a visible \x0A, but the tags in a unit pass through unchanged, so the result is plain
  // text and not markup.
  const struct {
    const char* name;
    Bucket bucket;
    Aggregate how;
    std::string unit;
    Grain grain;
    QString text;
    // Empty unless a case names a type. The same 8123 "count" reads 次 without one and 步 for the
    // step count.
    std::string type = {};
  } cases[] = {
      {"sum of one source", bucket(monday, tuesday, 8123, 0, 0, {{"iPhone", 8123}}), Aggregate::sum,
       "count", Grain::day, "2025-03-03 · 8123 次"},
      {"steps counted", bucket(monday, tuesday, 8123), Aggregate::sum, "count", Grain::day,
       "2025-03-03 · 8123 步", "HKQuantityTypeIdentifierStepCount"},
      {"sum of two sources, largest first",
       bucket(monday, tuesday, 6000, 0, 0, {{"iPhone", 6000}, {"Watch\n", 2123.5}}), Aggregate::sum,
       "count", Grain::day, "2025-03-03 · 6000 次（iPhone 6000 · Watch\\x0A 2123.5）"},
      {"range", bucket(monday, nextMonday, 71.25, 48, 182), Aggregate::range, "count/min",
       Grain::week, "2025-03-03 – 2025-03-09 · 平均 71.3 · 最低 48 · 最高 182 次/分"},
      {"duration in hours", bucket(monday, april, 7.5 * 3600 * 1000), Aggregate::duration, "",
       Grain::month, "2025-03 · 7.5 小时"},
      {"unit from the phone", bucket(monday, tuesday, 1), Aggregate::sum, "<b>kcal</b>", Grain::day,
       "2025-03-03 · 1 <b>kcal</b>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(bucketText(c.bucket, c.how, c.unit, c.grain, c.type), c.text)
        << bucketText(c.bucket, c.how, c.unit, c.grain, c.type).toStdString();
  }
}

// Spans end on the type's last day when the phone stopped before today, and
// today otherwise; 全部 runs from the first day to the last.
TEST(SpanOf, EndsOnTheLastDayWithDataOrToday) {
  const Millis today = millis(instant(2025, 3, 20, 12, 0, 0, 0));
  const auto day = [](int month, int date) {
    return timetext::dayStart(millis(instant(2025, month, date, 12, 0, 0, 0)));
  };
  const auto typeWith = [](std::optional<Millis> first, std::optional<Millis> last) {
    TypeInfo type;
    type.firstStart = first;
    type.lastStart = last;
    return type;
  };
  // Spans are half-open and end at the start of the day after the last one. With today on 20
  // March, 7 days run from the 14th up to the 21st, today included; 30 days back from 11 February
  // start on 12 January. A last sample in April, later than today, must not push the end past
  // today. The few milliseconds added to some times check that they are cut to whole days.
  const struct {
    const char* name;
    int days;
    TypeInfo type;
    // Empty when everything is asked for and the type has no times, as there is no first day to
    // start from; a fixed number of days can still be counted back from today.
    std::optional<std::pair<Millis, Millis>> span;
  } cases[] = {
      {"current data", 7, typeWith(day(1, 1), today), std::pair{day(3, 14), day(3, 21)}},
      {"stopped in february", 30, typeWith(day(1, 1), day(2, 10) + 5),
       std::pair{day(1, 12), day(2, 11)}},
      {"a clock ahead", 7, typeWith(day(1, 1), day(4, 1)), std::pair{day(3, 14), day(3, 21)}},
      {"no parsed time", 7, typeWith(std::nullopt, std::nullopt),
       std::pair{day(3, 14), day(3, 21)}},
      {"everything", 0, typeWith(day(1, 5) + 7, day(2, 10) + 5), std::pair{day(1, 5), day(2, 11)}},
      {"everything without a time", 0, typeWith(std::nullopt, std::nullopt), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(spanOf(c.days, today, c.type), c.span);
  }
}

// Bars and points lie on the day of their bucket, on a time axis that spans
// exactly the days asked for: bars are rectangles standing inside their day,
// as high as the bucket (hours for a duration); a range is a line of
// averages at the middle of each day in a band from minimum to maximum.
TEST(TrendChart, DrawsEachBucketOnItsDay) {
  const struct {
    const char* name;
    Aggregate how;
    double scale;  // of a bucket's value, to its height
  } cases[] = {
      {"sum", Aggregate::sum, 1},
      {"duration", Aggregate::duration, 1.0 / (3600 * 1000)},
      {"range", Aggregate::range, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Bucket> buckets = days(3, 10);
    for (Bucket& bucket : buckets) {
      // Dividing by the scale makes the drawn heights 10, 11 and 12 for each aggregate: a
      // duration's first bucket becomes 36,000,000 ms, which has to be drawn 10 hours high. Min
      // and max are checked for the range alone, where the scale is 1.
      bucket.value /= c.scale;
      bucket.min = bucket.value - 4;
      bucket.max = bucket.value + 6;
    }
    // The span starts a day before the first bucket and ends a day after.
    const Millis from = buckets.front().start - 24 * 3600 * 1000;
    const Millis to = timetext::nextDayStart(buckets.back().end);
    TrendChart chart;
    chart.display({c.how, "count", Grain::day, from, to, buckets, {}, false, {}});
    const auto* axis = qobject_cast<QDateTimeAxis*>(chart.chart()->axes(Qt::Horizontal).first());
    ASSERT_NE(axis, nullptr);
    EXPECT_EQ(axis->min().toMSecsSinceEpoch(), from);
    EXPECT_EQ(axis->max().toMSecsSinceEpoch(), to);
    const QList<QAbstractSeries*> series = chart.chart()->series();
    ASSERT_FALSE(series.isEmpty());
    if (c.how != Aggregate::range) {
      const auto* bars = qobject_cast<QAreaSeries*>(series.first());
      ASSERT_NE(bars, nullptr);
      // One area series carries all the bars, with four points of its upper edge for each bucket:
      // zero at the left side, the top left, the top right, zero at the right side. Bucket i
      // therefore owns points 4i to 4i + 3, and three buckets make 12 points.
      const QList<QPointF> top = bars->upperSeries()->points();
      ASSERT_EQ(top.size(), 4 * static_cast<qsizetype>(buckets.size()));
      for (std::size_t i = 0; i < buckets.size(); ++i) {
        SCOPED_TRACE(i);
        const Bucket& bucket = buckets[i];
        const QPointF* corner = &top[static_cast<qsizetype>(4 * i)];
        EXPECT_EQ(corner[0], QPointF(corner[1].x(), 0));
        // Strict on both sides, because neighbouring days share a bound: bars that reached it
        // would touch.
        EXPECT_GT(corner[1].x(), static_cast<double>(bucket.start));
        EXPECT_LT(corner[2].x(), static_cast<double>(bucket.end));
        // The value was divided by the scale above and is multiplied by it again here, which need
        // not give back the very same double, hence the tolerance.
        EXPECT_NEAR(corner[1].y(), bucket.value * c.scale, 1e-9);
        EXPECT_EQ(corner[2].y(), corner[1].y());
        EXPECT_EQ(corner[3], QPointF(corner[2].x(), 0));
      }
    } else {
      // The order of the series counts: the band has to be the first one and the line of averages
      // the last.
      const auto* band = qobject_cast<QAreaSeries*>(series.first());
      const auto* line = qobject_cast<QLineSeries*>(series.last());
      ASSERT_NE(band, nullptr);
      ASSERT_NE(line, nullptr);
      ASSERT_EQ(line->points().size(), static_cast<qsizetype>(buckets.size()));
      for (std::size_t i = 0; i < buckets.size(); ++i) {
        SCOPED_TRACE(i);
        const auto at = static_cast<qsizetype>(i);
        const double middle = static_cast<double>(buckets[i].start + buckets[i].end) / 2;
        EXPECT_EQ(line->points()[at], QPointF(middle, buckets[i].value));
        EXPECT_EQ(band->upperSeries()->points()[at], QPointF(middle, buckets[i].max));
        EXPECT_EQ(band->lowerSeries()->points()[at], QPointF(middle, buckets[i].min));
      }
    }
  }
}

// The pointer over a bar tells that bar's day, whichever aggregate.
TEST(TrendChart, HoveringABarTellsItsBucket) {
  for (const Aggregate how : {Aggregate::sum, Aggregate::range, Aggregate::duration}) {
    SCOPED_TRACE(static_cast<int>(how));
    TrendChart chart;
    chart.resize(800, 400);
    std::vector<Bucket> buckets = days(7, 10);
    for (Bucket& bucket : buckets) {
      bucket.min = bucket.value - 5;
      bucket.max = bucket.value + 5;
      // Durations are held in milliseconds, so this makes bars of 10 to 16 hours.
      if (how == Aggregate::duration) bucket.value *= 3600 * 1000;
    }
    const Bucket fourth = buckets[3];
    chart.display(
        {how, "count", Grain::day, buckets.front().start, buckets.back().end, buckets, {}, false});
    // Positions can only be mapped once the chart has been laid out at its real size, so it is
    // shown and its pending events are run before the pointer's target is worked out.
    chart.show();
    QCoreApplication::processEvents();
    QSignalSpy told(&chart, &TrendChart::hovered);
    const double middle = static_cast<double>(fourth.start + fourth.end) / 2;
    // For a range the pointer goes to the average on the line, for a bar to half its height. That
    // height is in the axis's unit: the fourth duration is 13 hours, so the pointer aims at 6.5.
    const double height = how == Aggregate::range ? fourth.value : plotted(fourth, how) / 2;
    // Goes from axis values to the chart's own coordinates, on to the scene and then to the view's
    // pixels. The move is sent to the viewport, since that is the widget which receives a graphics
    // view's mouse events.
    const QPointF onChart = chart.chart()->mapToPosition(QPointF(middle, height));
    const QPoint onView = chart.mapFromScene(chart.chart()->mapToScene(onChart));
    QTest::mouseMove(chart.viewport(), onView);
    ASSERT_TRUE(test::processUntil([&] { return !told.isEmpty(); }));
    EXPECT_TRUE(told.last().first().toString().startsWith("2025-03-06"))
        << told.last().first().toString().toStdString();
    EXPECT_EQ(chart.bucketAt(static_cast<Millis>(middle))->start, fourth.start);
  }
}

// The value axis's labels as the chart writes them, bottom to top.
QStringList valueLabels(TrendChart& chart) {
  const auto* axis = qobject_cast<QValueAxis*>(chart.chart()->axes(Qt::Vertical).value(0));
  // At least two ticks are needed, as the spacing below divides by the tick count less one.
  if (axis == nullptr || axis->tickCount() < 2) return {};
  QStringList labels;
  const QByteArray format = axis->labelFormat().toUtf8();
  for (int i = 0; i < axis->tickCount(); ++i) {
    // Ticks are evenly spaced from min to max: six of them from 60 to 70 lie 2 apart.
    const double at = axis->min() + i * (axis->max() - axis->min()) / (axis->tickCount() - 1);
    labels << QString::asprintf(format.constData(), at);
  }
  return labels;
}

// A narrow range still gets labels that all differ, and the axis holds
// every value drawn: flat heart rates, a fraction of an hour of sleep,
// large step counts, values below zero.
TEST(TrendChart, ValueLabelsNeverRepeat) {
  // The flat and the all-zero cases have no spread of their own to divide into ticks. The narrow
  // ones need decimals: with whole numbers, labels between 0.01 and 0.03 would all read 0.
  const struct {
    const char* name;
    Aggregate how;
    double low, high;  // the buckets' values (for a range, also min and max)
  } cases[] = {
      {"one flat heart rate", Aggregate::range, 64, 64},
      {"heart rate over one beat", Aggregate::range, 63.6, 64.4},
      {"heart rate over a few beats", Aggregate::range, 62, 66},
      {"a tenth of a degree", Aggregate::range, 36.55, 36.65},
      {"below zero", Aggregate::range, -3.2, -2.9},
      {"wide range", Aggregate::range, 48, 182},
      {"steps", Aggregate::sum, 8000, 8123},
      {"tiny sums", Aggregate::sum, 0.01, 0.03},
      {"nothing", Aggregate::sum, 0, 0},
      {"minutes of sleep", Aggregate::duration, 0.1 * 3600 * 1000, 0.3 * 3600 * 1000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Bucket> buckets = days(3, 0);
    for (std::size_t i = 0; i < buckets.size(); ++i) {
      // Three buckets give the low, the middle and the high value, for steps 8000, 8061.5 and
      // 8123.
      buckets[i].value = c.low + (c.high - c.low) * static_cast<double>(i) / 2;
      buckets[i].min = c.low;
      buckets[i].max = c.high;
    }
    TrendChart chart;
    chart.resize(400, 300);
    chart.display({c.how,
                   "count",
                   Grain::day,
                   buckets.front().start,
                   buckets.back().end,
                   buckets,
                   {},
                   false});
    const QStringList labels = valueLabels(chart);
    ASSERT_GE(labels.size(), 2);
    EXPECT_EQ(QSet<QString>(labels.begin(), labels.end()).size(), labels.size())
        << labels.join(", ").toStdString();
    const auto* axis = qobject_cast<QValueAxis*>(chart.chart()->axes(Qt::Vertical).value(0));
    // The axis counts a duration in hours while the case gives milliseconds, so 0.3 × 3,600,000
    // has to fit below a maximum of at least 0.3.
    const double top = c.how == Aggregate::duration ? c.high / 3600 / 1000 : c.high;
    // Bars stand on zero, so their axis has to reach down to it; a range only has to include its
    // lowest value.
    const double bottom = c.how == Aggregate::range ? c.low : 0;
    EXPECT_LE(axis->min(), bottom);
    EXPECT_GE(axis->max(), top);
    EXPECT_LE(labels.size(), 11) << labels.join(", ").toStdString();
  }
}

}  // namespace
}  // namespace dovra
