#pragma once

// The chart of one sample type over a chosen span of days: bars standing on
// their own dates for sums and durations (durations in hours), a line of
// averages inside a band from minimum to maximum for every other type. The
// buckets are days, weeks or months, so that the chart never holds more
// than about 400 of them. Hovering a bucket tells its value (with the split
// by source for sums). With several phones (ChartData::phones), a range
// type draws a line of averages per phone and a duration type bars side by
// side per phone, each phone in its own colour, named in the legend.
//
// The background, the axis labels, titles and the grid take their colours
// from the widget's palette (Base, Text, and Text faded towards Base), and
// follow a change of it, so that a dark palette gets light labels.
//
// Threading: main thread only, like every widget.

#include <QChartView>
#include <QString>
#include <vector>

#include "reading/series.h"

class QDateTimeAxis;
class QValueAxis;

namespace dovra {

// What the chart shows: `buckets` (already rolled up to `grain`) of one
// type over the local days [from, to).
struct ChartData {
  Aggregate how = Aggregate::range;
  std::string unit;  // from the phone
  Grain grain = Grain::day;
  Millis from = 0, to = 0;
  std::vector<Bucket> buckets;
  // Each phone's buckets, rolled up alike, drawn instead of `buckets` for
  // range and duration types when several phones have days.
  std::vector<PhoneBuckets> phones;
  // The sources of `buckets` are phones (a sum of every phone).
  bool sourcesArePhones = false;
  std::string type = {};  // the sample type, which words a count's unit
};

// The local days [from, to) as "2025-01-27 – 2025-02-02".
QString daysText(Millis from, Millis to);

// The days a bucket covers, as the user reads them: "2025-01-31", the week
// "2025-01-27 – 2025-02-02", the month "2025-01".
QString bucketSpan(const Bucket& bucket, Grain grain);

// What hovering `bucket` tells: its span and value with `unit`; for a sum
// of several sources, each source's share, largest first; for a range, the
// average, minimum and maximum; for a duration, hours.
QString bucketText(const Bucket& bucket, Aggregate how, const std::string& unit, Grain grain,
                   const std::string& type = {}, bool sourcesArePhones = false);
// What hovering the day (week, month) at `instant` tells in a chart of
// several phones: its span, then each phone's value; empty when no phone
// has a bucket there.
QString phonesText(const ChartData& data, Millis instant);

// The value a bucket's bar or point stands at: hours for durations.
double plotted(const Bucket& bucket, Aggregate how);

// The value axis over [low, high]: `ticks` marks (2 or more) from `from` to
// `to`, a round step (1, 2 or 5 times a power of ten) apart, written with
// `decimals` places, so that no two labels read the same however narrow the
// range.
struct ValueScale {
  double from = 0, to = 1;
  int ticks = 2;
  int decimals = 0;
};
ValueScale valueScale(double low, double high);

class TrendChart : public QChartView {
  Q_OBJECT

 public:
  explicit TrendChart(QWidget* parent = nullptr);

  void display(ChartData data);
  const ChartData& data() const { return data_; }

  // The bucket whose days hold `instant`, or null.
  const Bucket* bucketAt(Millis instant) const;

 Q_SIGNALS:
  // The text of the bucket under the pointer; empty once it leaves.
  void hovered(const QString& text);

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void followPalette();
  void addBars();
  void addBand();
  void addPhoneLines();
  void addPhoneBars();
  void scaleValues(double low, double high);
  void attach(QAbstractSeries* series);
  void hover(const QPointF& point, bool inside);

  ChartData data_;
  QDateTimeAxis* time_;  // owned by the chart
  QValueAxis* values_;
};

}  // namespace dovra
