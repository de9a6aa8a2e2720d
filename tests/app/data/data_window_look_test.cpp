/*
 * Measures the data window as it is laid out and painted, with thirteen days of steps and one
 * heart rate stored. The fixture's constructor stores the batch, and open() hands a test a window
 * whose chart already has buckets, so sizes and pixels are read from a filled chart. One test
 * shrinks the window to its minimum and checks the button captions on each tab; the other grabs
 * the chart under a dark palette and counts light and dark pixels. That palette belongs to the
 * whole application, so it has to be put back before another test runs.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QLabel>
#include <QPalette>
#include <QScreen>
#include <QTabWidget>
#include <algorithm>
#include <cstdio>
#include <memory>

#include "app/data/data_window.h"
#include "app/data/trend_chart.h"
#include "app/data/trends_tab.h"
#include "tests/app/data/data_fixture.h"
#include "tests/app/find_widget.h"
#include "tests/app/pool.h"
#include "tests/app/qt_wait.h"

namespace dovra {
namespace {

using test::numberSample;

// The window's size on a small screen, with steps and a night's sleep.
class DataWindowLookTest : public ::testing::Test, public test::DataFixture {
 protected:
  DataWindowLookTest() {
    SyncBatch batch{.batchId = test::batchUuid(1),
                    .device = "iPhone von Anna",
                    .sentAt = "2025-01-30T08:00:00Z"};
    for (int day = 18; day <= 30; ++day) {
      char start[32], end[32], uuid[16];
      std::snprintf(start, sizeof start, "2025-01-%02dT09:00:00Z", day);
      std::snprintf(end, sizeof end, "2025-01-%02dT09:30:00Z", day);
      std::snprintf(uuid, sizeof uuid, "s%d", day);
      // The remainder makes the daily values rise and drop back: day 20 gives 4000 + 650 * 6 =
      // 7900, day 21 gives 4000.
      batch.samples.push_back(numberSample(uuid, "quantity.step_count", start, end,
                                           4000 + 650 * (day % 7), "count", "iPhone"));
    }
    batch.samples.push_back(numberSample("h1", "quantity.heart_rate", "2025-01-29T09:00:00Z",
                                         "2025-01-29T09:00:30Z", 61, "count/min", "iPhone"));
    store(batch, test::instant(2025, 1, 30, 9, 0, 0, 0));
  }

  // The wait asks for a chosen type before it looks at the buckets. It uses EXPECT_TRUE because
  // the ASSERT macros return without a value and cannot stand in a function that returns one;
  // after a timeout the caller therefore still gets a window.
  std::unique_ptr<DataWindow> open() {
    auto window = std::make_unique<DataWindow>(test::pool(), *model, options());
    window->show();
    EXPECT_TRUE(test::processUntil([&] {
      return window->trends().chosen() && !window->trends().chart().data().buckets.empty();
    }));
    return window;
  }
};

// A 1280 × 720 screen (2560 × 1440 at a scale of 2) less a panel of 48.
constexpr QSize kSmallScreen(1280, 720 - 48);
// Added to the window's size before comparing with a screen, because a widget's width and height
// leave out the frame around it.
constexpr QSize kFrame = DataWindow::kFrame;

TEST_F(DataWindowLookTest, FitsASmallScreenWithEveryTextWhole) {
  auto window = open();
  // An explicit minimum and the layout's own can differ, so the larger of the two is taken for
  // width and height separately.
  const QSize least = window->minimumSize().expandedTo(window->minimumSizeHint());
  EXPECT_LE(least.width() + kFrame.width(), kSmallScreen.width()) << least.width();
  EXPECT_LE(least.height() + kFrame.height(), kSmallScreen.height()) << least.height();
  // It opens inside its screen's free area, unless that is smaller still.
  const QSize room = window->screen()->availableGeometry().size() - kFrame;
  EXPECT_LE(window->width(), std::max(room.width(), least.width()));
  EXPECT_LE(window->height(), std::max(room.height(), least.height()));

  window->resize(least);
  // Lets the pending layout run; geometry read before it could still be that of the old size.
  QCoreApplication::processEvents();
  // The chart's title beside the span buttons keeps room for a type's name.
  EXPECT_EQ(test::findWidget<QLabel>(*window, "chartTitle").text(), QStringLiteral("步数"));
  auto& tabs = test::findWidget<QTabWidget>(*window, "tabs");
  for (int tab = 0; tab < tabs.count(); ++tab) {
    tabs.setCurrentIndex(tab);
    QCoreApplication::processEvents();
    SCOPED_TRACE(tabs.tabText(tab).toStdString());
    for (const QAbstractButton* button : window->findChildren<QAbstractButton*>()) {
      // findChildren also returns buttons on the tabs that are not current. Those are hidden
      // relative to the window and are skipped here, to be measured when their own tab's turn
      // comes.
      if (!button->isVisibleTo(window.get()) || button->text().isEmpty()) continue;
      SCOPED_TRACE(button->text().toStdString());
      const QRect inside = button->contentsRect();
      EXPECT_LE(button->fontMetrics().horizontalAdvance(button->text()), inside.width());
      // Whole on screen: inside the window, not cut by its bottom edge.
      const QRect where(button->mapTo(window.get(), QPoint(0, 0)), button->size());
      EXPECT_TRUE(window->rect().contains(where)) << where.x() << "," << where.y();
    }
  }
}

// The weights add up to 1, so the result runs from 0 to 1 and a grey yields its own channel value:
// 0xe8 gives about 0.91, 0x1e about 0.12.
double luminance(QColor colour) {
  return 0.2126 * colour.redF() + 0.7152 * colour.greenF() + 0.0722 * colour.blueF();
}

// Drawn, not only set: under a dark palette the chart's left strip, where
// the value labels are, has light pixels on a dark ground. With
// DOVRA_SHOTS set to a folder, the window is saved there as chart-dark.png.
TEST_F(DataWindowLookTest, UnderADarkPaletteTheChartDrawsLightLabelsOnDark) {
  const QPalette original = QApplication::palette();
  QPalette dark;
  const struct {
    QPalette::ColorRole role;
    QColor colour;
  } roles[] = {
      {QPalette::Window, QColor(0x2b, 0x2b, 0x2b)},
      {QPalette::WindowText, QColor(0xe8, 0xe8, 0xe8)},
      {QPalette::Base, QColor(0x1e, 0x1e, 0x1e)},
      {QPalette::AlternateBase, QColor(0x26, 0x26, 0x26)},
      {QPalette::Text, QColor(0xe8, 0xe8, 0xe8)},
      {QPalette::Button, QColor(0x3a, 0x3a, 0x3a)},
      {QPalette::ButtonText, QColor(0xe8, 0xe8, 0xe8)},
      {QPalette::PlaceholderText, QColor(0x9a, 0x9a, 0x9a)},
  };
  for (const auto& r : roles) dark.setColor(r.role, r.colour);
  // Set before the window is built, so that it is created and drawn with these colours. The checks
  // below are EXPECTs, which carry on after a failure, so the palette is restored at the end even
  // then.
  QApplication::setPalette(dark);
  {
    // The block destroys the window before the old palette comes back.
    auto window = open();
    window->resize(DataWindow::kPreferred.boundedTo(QSize(1120, 640)));
    QCoreApplication::processEvents();
    TrendChart& chart = window->trends().chart();
    const QImage drawn = chart.grab().toImage();
    const QRect strip(0, 0, 48, drawn.height() * 3 / 4);
    int light = 0, darkGround = 0;
    for (int y = strip.top(); y < strip.bottom(); ++y) {
      for (int x = strip.left(); x < strip.right(); ++x) {
        // Pixels from 0.2 to 0.6, such as the blended edges of letters, count as neither light nor
        // dark.
        const double l = luminance(drawn.pixelColor(x, y));
        light += l > 0.6 ? 1 : 0;
        darkGround += l < 0.2 ? 1 : 0;
      }
    }
    const int pixels = strip.width() * strip.height();
    // Labels cover little of the strip, so a few light pixels are enough, while the ground must
    // fill more than half: a strip of 48 by 300 has 14400 pixels and needs over 7200 dark ones.
    EXPECT_GT(light, 20) << "no light label pixels";
    EXPECT_GT(darkGround, pixels / 2) << "the ground is not dark";
    if (const QByteArray shots = qgetenv("DOVRA_SHOTS"); !shots.isEmpty()) {
      window->grab().save(QString::fromLocal8Bit(shots) + QStringLiteral("/chart-dark.png"));
    }
  }
  QApplication::setPalette(original);
}

}  // namespace
}  // namespace dovra
