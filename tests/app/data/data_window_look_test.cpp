#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QLabel>
#include <QScreen>
#include <QTabWidget>
#include <algorithm>
#include <memory>

#include "app/data/data_window.h"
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
    batch.samples.push_back(numberSample("s1", "quantity.step_count", "2025-01-29T09:00:00Z",
                                         "2025-01-29T09:30:00Z", 1000, "count", "iPhone"));
    batch.samples.push_back(numberSample("h1", "quantity.heart_rate", "2025-01-29T09:00:00Z",
                                         "2025-01-29T09:00:30Z", 61, "count/min", "iPhone"));
    store(batch, test::instant(2025, 1, 30, 9, 0, 0, 0));
  }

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
constexpr QSize kFrame = DataWindow::kFrame;

TEST_F(DataWindowLookTest, FitsASmallScreenWithEveryTextWhole) {
  auto window = open();
  const QSize least = window->minimumSize().expandedTo(window->minimumSizeHint());
  EXPECT_LE(least.width() + kFrame.width(), kSmallScreen.width()) << least.width();
  EXPECT_LE(least.height() + kFrame.height(), kSmallScreen.height()) << least.height();
  // It opens inside its screen's free area, unless that is smaller still.
  const QSize room = window->screen()->availableGeometry().size() - kFrame;
  EXPECT_LE(window->width(), std::max(room.width(), least.width()));
  EXPECT_LE(window->height(), std::max(room.height(), least.height()));

  window->resize(least);
  auto& tabs = test::findWidget<QTabWidget>(*window, "tabs");
  for (int tab = 0; tab < tabs.count(); ++tab) {
    tabs.setCurrentIndex(tab);
    QCoreApplication::processEvents();
    SCOPED_TRACE(tabs.tabText(tab).toStdString());
    for (const QAbstractButton* button : window->findChildren<QAbstractButton*>()) {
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

}  // namespace
}  // namespace dovra
