/*
 * Checks that a trend chart can be read: its labels and titles stand out from the background under
 * light and dark palettes, and the title of the value axis is drawn in full. The colour tests set
 * a palette on a window, on the chart or on the application, then measure the contrast of what the
 * chart took from it. The title test shows a week of made-up buckets and searches the texts in the
 * chart's scene. Both need a running QApplication, and one test changes its palette for a while.
 */
#include <gtest/gtest.h>

#include <QAbstractAxis>
#include <QApplication>
#include <QChart>
#include <QCoreApplication>
#include <QGraphicsScene>
#include <QGraphicsTextItem>
#include <QPalette>
#include <QValueAxis>
#include <cmath>
#include <vector>

#include "app/data/trend_chart.h"
#include "reading/time_text.h"
#include "tests/app/data/data_fixture.h"

namespace dovra {
namespace {

// The relative luminance of a colour and the contrast ratio of two, as the
// web's accessibility guidelines define them: 1 for equal colours, 21 for
// black on white; 4.5 is the least for small text.
double luminance(const QColor& colour) {
  // Undoes the gamma curve of one channel from 0 to 1; dark values lie on a straight piece, the
  // others on a power curve. The weights below add up to 1, so white has luminance 1.
  const auto linear = [](double channel) {
    return channel <= 0.03928 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * linear(colour.redF()) + 0.7152 * linear(colour.greenF()) +
         0.0722 * linear(colour.blueF());
}

double contrast(const QColor& a, const QColor& b) {
  const double la = luminance(a), lb = luminance(b);
  // The lighter colour goes on top, so the order of the arguments does not matter and the ratio is
  // never below 1.
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QPalette paletteOf(QColor base, QColor text) {
  QPalette palette;
  // Without a colour group, setColor sets the role for active, inactive and disabled alike, so the
  // colours do not depend on whether the window has the focus.
  for (const auto role : {QPalette::Base, QPalette::Window}) palette.setColor(role, base);
  for (const auto role : {QPalette::Text, QPalette::WindowText}) palette.setColor(role, text);
  return palette;
}

struct Colours {
  const char* name;
  QColor base, text;
};

// The order counts: the first and third entries serve below as the light and the dark palette to
// change from.
const Colours kPalettes[] = {
    {"light", Qt::white, Qt::black},
    {"grey light", QColor(0xf0, 0xf0, 0xf0), QColor(0x20, 0x20, 0x20)},
    {"dark", QColor(0x1e, 0x1e, 0x1e), QColor(0xe6, 0xe6, 0xe6)},
    {"dark blue", QColor(0x23, 0x26, 0x2e), QColor(0xd3, 0xda, 0xe3)},
    {"black", Qt::black, Qt::white},
};

// Every text the chart draws contrasts with its background, and the grid
// shows but stays quieter than the labels.
void expectReadable(TrendChart& chart, const Colours& colours) {
  const QColor background = chart.chart()->backgroundBrush().color();
  EXPECT_EQ(background, colours.base);
  // The view has a background of its own around the chart, which has to follow the palette too.
  EXPECT_EQ(chart.backgroundBrush().color(), colours.base);
  for (QAbstractAxis* axis : chart.chart()->axes()) {
    SCOPED_TRACE(axis->orientation() == Qt::Horizontal ? "time axis" : "value axis");
    EXPECT_GE(contrast(axis->labelsBrush().color(), background), 4.5);
    EXPECT_GE(contrast(axis->titleBrush().color(), background), 4.5);
    const double grid = contrast(axis->gridLineColor(), background);
    EXPECT_GT(grid, 1.1);
    EXPECT_LT(grid, contrast(axis->labelsBrush().color(), background));
  }
}

// A week of buckets whose values run from `low` up by `step`.
std::vector<Bucket> week(double low, double step) {
  std::vector<Bucket> result;
  Millis start = timetext::dayStart(test::millis(test::instant(2025, 3, 3, 12, 0, 0, 0)));
  for (int k = 0; k < 7; ++k) {
    // The end is the next day's start, not 24 hours later, so the buckets join without a gap even
    // where the clocks change.
    const Millis end = timetext::nextDayStart(start);
    // The values go up two steps and start again: 60 with a step of 4 gives 60, 64, 68, 60 and so
    // on, with the range from 56 to 72.
    const double value = low + step * (k % 3);
    result.push_back({.start = start,
                      .end = end,
                      .samples = 1,
                      .value = value,
                      .min = value - step,
                      .max = value + step,
                      .sources = {}});
    start = end;
  }
  return result;
}

TEST(TrendChartLook, LabelsContrastWithTheBackgroundUnderEveryPalette) {
  for (const Colours& colours : kPalettes) {
    SCOPED_TRACE(colours.name);
    {
      SCOPED_TRACE("made inside a window of that palette");
      QWidget window;
      // Set before the chart is made, which so finds the palette in place from the start. The
      // chart is declared after its parent and therefore goes first; the other way round, the
      // window would delete an object on the stack.
      window.setPalette(paletteOf(colours.base, colours.text));
      TrendChart chart(&window);
      expectReadable(chart, colours);
    }
    // Starting from both a light and a dark palette shows that no colour of the earlier one stays
    // behind. The pairs include a change to the very same palette.
    for (const Colours& before : {kPalettes[0], kPalettes[2]}) {
      SCOPED_TRACE(std::string("changed from ") + before.name);
      TrendChart chart;
      chart.setPalette(paletteOf(before.base, before.text));
      chart.setPalette(paletteOf(colours.base, colours.text));
      expectReadable(chart, colours);
    }
  }
}

// A desktop that turns dark while the window is open.
TEST(TrendChartLook, FollowsTheApplicationsPalette) {
  const QPalette original = QApplication::palette();
  TrendChart chart;
  // One chart lives through all the palettes, so each round is a change from the one before. The
  // checks do not end the test when they fail, so the application's own palette is put back in any
  // case.
  for (const Colours& colours : kPalettes) {
    SCOPED_TRACE(colours.name);
    QApplication::setPalette(paletteOf(colours.base, colours.text));
    QCoreApplication::processEvents();
    expectReadable(chart, colours);
  }
  QApplication::setPalette(original);
}

// The texts the chart's scene draws now.
QStringList drawnTexts(TrendChart& chart) {
  QStringList texts;
  for (QGraphicsItem* item : chart.scene()->items()) {
    // Axis labels and titles are text items; hidden ones are left out, as they are not drawn.
    if (auto* text = dynamic_cast<QGraphicsTextItem*>(item); text && text->isVisible()) {
      texts << text->toPlainText();
    }
  }
  return texts;
}

// Labels of one digit left the title no room: Qt drew "小时" as "⋮".
TEST(TrendChartLook, TheValueAxisTitleIsDrawnWhole) {
  // Durations are in milliseconds, while the axis is titled in hours.
  constexpr double kHour = 3600.0 * 1000;
  const struct {
    const char* name;
    Aggregate how;
    const char* unit;
    const char* type;
    double low, step;
    const char* title;
  } cases[] = {
      {"hours of sleep", Aggregate::duration, "", "sleep", 6 * kHour, 0.4 * kHour, "小时"},
      {"a short nap", Aggregate::duration, "", "sleep", 0.2 * kHour, 0.1 * kHour, "小时"},
      {"long nights", Aggregate::duration, "", "sleep", 9 * kHour, kHour, "小时"},
      {"a few floors", Aggregate::sum, "count", "flights_climbed", 2, 1, "层"},
      {"steps", Aggregate::sum, "count", "steps", 8000, 500, "步"},
      {"heart rate", Aggregate::range, "count/min", "heart_rate", 60, 4, "次/分"},
      {"a unit of the phone's own", Aggregate::range, "mmol/mol", "", 5, 1, "mmol/mol"},
  };
  // Each case is drawn in a small and a larger chart, as the room for the title depends on the
  // size.
  for (const QSize size : {QSize(520, 300), QSize(900, 420)}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(size.width()));
      const std::vector<Bucket> buckets = week(c.low, c.step);
      TrendChart chart;
      chart.resize(size);
      chart.show();
      // Lets the chart take its size before the data comes; the second call, after display, lets
      // the axes be laid out for that data before the texts are read.
      QCoreApplication::processEvents();
      ChartData data{c.how, c.unit, Grain::day, buckets.front().start, buckets.back().end, buckets,
                     {},    false,  c.type};
      chart.display(std::move(data));
      QCoreApplication::processEvents();
      const QStringList texts = drawnTexts(chart);
      // The list is searched for a whole text, not a part of one, so a shortened title does not
      // match.
      EXPECT_TRUE(texts.contains(QString::fromUtf8(c.title))) << texts.join(u'|').toStdString();
    }
  }
}

}  // namespace
}  // namespace dovra
