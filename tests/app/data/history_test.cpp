// The history of the data window over many batches: its pages come as the
// list is scrolled to its end, End and Ctrl+End load them all and select
// the oldest batch, a refresh keeps what was loaded below its page, and a
// phone's history pages through that phone's batches only.

#include <gtest/gtest.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QScrollBar>
#include <QTabWidget>
#include <QTableView>
#include <functional>

#include "app/data/data_window.h"
#include "app/data/history_tab.h"
#include "tests/app/data/data_fixture.h"
#include "tests/app/find_widget.h"
#include "tests/app/qt_wait.h"

namespace dovra {
namespace {

using test::findWidget;
using test::instant;
using test::numberSample;

// Small enough for a few pages, larger than the rows the list shows at
// once, so that the view does not load every page by itself.
constexpr int kSmallPage = 25;
constexpr int kStored = 3 * kSmallPage + 7;

// Batches from "<name> <first>" to "<name> <last>", each received a
// minute after the one before.
void storePhones(test::DataFixture& fixture, int first, int last,
                 const std::string& name = "phone") {
  for (int k = first; k <= last; ++k) {
    const std::string number = std::to_string(k);
    SyncBatch batch{.batchId = test::batchUuid(static_cast<int>(name.size()) * 1000 + k),
                    .device = name + " " + number,
                    .sentAt = "2025-01-30T08:00:00Z"};
    batch.samples.push_back(numberSample(name + number, "quantity.heart_rate",
                                         "2025-01-30T08:00:00Z", "2025-01-30T08:00:30Z", 60,
                                         "count/min"));
    fixture.store(batch, instant(2025, 1, 30, 8, 0, 0, 0) + std::chrono::minutes(k));
  }
}

class HistoryTest : public ::testing::Test, public test::DataFixture {
 protected:
  // A window whose history pages hold `page` batches, showing the history
  // once its first page is there.
  std::unique_ptr<DataWindow> open(int page = kSmallPage) {
    DataWindowOptions shape = options();
    shape.historyPage = page;
    auto window = std::make_unique<DataWindow>(test::reads(), *model, std::move(shape));
    window->show();
    findWidget<QTabWidget>(*window, "tabs").setCurrentWidget(&window->history());
    EXPECT_TRUE(test::processUntil([&] { return test::historyRows(*window).rowCount() > 0; }));
    return window;
  }

  static void press(QWidget& view, Qt::KeyboardModifiers modifiers) {
    QKeyEvent key(QEvent::KeyPress, Qt::Key_End, modifiers);
    QCoreApplication::sendEvent(&view, &key);
  }

  static int selectedRow(QTableView& view) {
    const QModelIndexList rows = view.selectionModel()->selectedRows();
    return rows.size() == 1 ? rows.front().row() : -1;
  }
};

// The first `count` rows show "phone <newest>" downwards, no gap.
void expectPhonesDownFrom(const QAbstractItemModel& rows, int newest, int count) {
  ASSERT_GE(rows.rowCount(), count);
  for (int row = 0; row < count; ++row) {
    ASSERT_EQ(test::cellText(rows, row, 1), QStringLiteral("phone %1").arg(newest - row));
  }
}

// Scrolling to the end brings the next page; End and Ctrl+End bring every
// page, one answer at a time (the key returns before any has come), and
// select the oldest batch in view.
TEST_F(HistoryTest, ReachesTheOldestBatch) {
  const struct Case {
    const char* name;
    std::function<void(QTableView&)> act;
    bool toTheEnd;
  } cases[] = {
      {"scrolled to its end",
       [](QTableView& view) {
         QScrollBar& bar = *view.verticalScrollBar();
         bar.setValue(bar.maximum());
       },
       false},
      {"End", [](QTableView& view) { press(view, Qt::NoModifier); }, true},
      {"Ctrl+End", [](QTableView& view) { press(view, Qt::ControlModifier); }, true},
  };
  storePhones(*this, 1, kStored);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto window = open();
    QTableView& view = test::historyView(*window);
    QAbstractItemModel& rows = *view.model();
    ASSERT_TRUE(test::processUntil([&] { return window->history().batches().total() > 0; }));
    // The listing's own page is in before the view is moved: a move while a
    // page is on its way asks for nothing more.
    ASSERT_TRUE(test::processUntil([&] { return !window->history().batches().fetching(); }));
    // And the view is laid out: a scroll bar whose range is yet to come
    // cannot move to its end.
    ASSERT_TRUE(test::processUntil([&] { return view.verticalScrollBar()->maximum() > 0; }));
    const int before = rows.rowCount();
    ASSERT_LT(before, kStored - kSmallPage) << "the view loaded the pages by itself";
    c.act(view);
    EXPECT_EQ(rows.rowCount(), before) << "a page came without the event loop";
    if (!c.toTheEnd) {
      ASSERT_TRUE(test::processUntil([&] { return rows.rowCount() >= before + kSmallPage; }));
      expectPhonesDownFrom(rows, kStored, before + kSmallPage);
      EXPECT_LT(rows.rowCount(), kStored);
      EXPECT_EQ(selectedRow(view), -1);
      continue;
    }
    ASSERT_TRUE(test::processUntil([&] { return selectedRow(view) >= 0; })) << rows.rowCount();
    EXPECT_EQ(rows.rowCount(), kStored);
    expectPhonesDownFrom(rows, kStored, kStored);
    EXPECT_EQ(selectedRow(view), kStored - 1);
    EXPECT_TRUE(view.viewport()->rect().contains(view.visualRect(rows.index(kStored - 1, 0))));
    EXPECT_FALSE(rows.canFetchMore({}));
  }
}

// A refresh reads the newest page only: a new batch joins the top of a
// list loaded beyond that page, and the rows below stay, without a gap or
// a row twice; with the product's page too.
TEST_F(HistoryTest, AStoredBatchJoinsTheTopOfAListLoadedFurther) {
  for (const int page : {kSmallPage, HistoryTab::kPage}) {
    SCOPED_TRACE(page);
    test::DataFixture fixture;
    const int stored = page + 30;
    storePhones(fixture, 1, stored);
    DataWindowOptions shape = fixture.options();
    shape.historyPage = page;
    DataWindow window(test::reads(), *fixture.model, std::move(shape));
    window.show();
    QTableView& view = test::historyView(window);
    QAbstractItemModel& rows = *view.model();
    ASSERT_TRUE(test::processUntil([&] { return rows.rowCount() > 0; }));
    EXPECT_EQ(rows.rowCount(), page);
    press(view, Qt::ControlModifier);
    ASSERT_TRUE(test::processUntil([&] { return rows.rowCount() == stored; }));
    storePhones(fixture, stored + 1, stored + 1);
    window.dataChanged();
    // Checked as soon as the new batch shows: the list is whole at once.
    const QString newest = QStringLiteral("phone %1").arg(stored + 1);
    ASSERT_TRUE(test::processUntil([&] { return test::cellText(rows, 0, 1) == newest; }));
    EXPECT_EQ(rows.rowCount(), stored + 1);
    expectPhonesDownFrom(rows, stored + 1, stored + 1);
    EXPECT_EQ(findWidget<QLabel>(window, "batchHeading").text(),
              QStringLiteral("已存储的批次（%1）").arg(stored + 1));
  }
}

// With one phone chosen, every page the list loads is that phone's; back
// to every phone, the list is every phone's again, although the newest
// page of all is Bob's and his rows were loaded below it.
TEST_F(HistoryTest, APhonesPagesAreThatPhonesOnly) {
  storePhones(*this, 1, kStored);
  // Bob's batches, all from one phone: his first few between the others',
  // the rest newer than theirs.
  const int bobs = 2 * kSmallPage + 3;
  for (int k = 1; k <= bobs; ++k) {
    SyncBatch batch{
        .batchId = test::batchUuid(90000 + k), .device = "Bob", .sentAt = "2025-01-30T08:00:00Z"};
    batch.samples.push_back(numberSample("bob" + std::to_string(k), "quantity.heart_rate",
                                         "2025-01-30T08:00:00Z", "2025-01-30T08:00:30Z", 70,
                                         "count/min"));
    const int minute = k <= 3 ? k : kStored + k;
    store(batch, instant(2025, 1, 30, 8, 0, 30, 0) + std::chrono::minutes(minute));
  }
  auto window = open();
  QComboBox& picker = window->phonePicker();
  QTableView& view = test::historyView(*window);
  QAbstractItemModel& rows = *view.model();
  const struct Case {
    const char* name;
    int choice;  // -1: Bob
    int listed;
    bool onlyBob;
  } cases[] = {{"Bob", -1, bobs, true}, {"every phone", 0, kStored + bobs, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int choice =
        c.choice >= 0 ? c.choice : picker.findText(QStringLiteral("Bob"), Qt::MatchStartsWith);
    ASSERT_GE(choice, 0);
    picker.setCurrentIndex(choice);
    bool refreshed = false;
    auto connection =
        QObject::connect(window.get(), &DataWindow::refreshed, [&] { refreshed = true; });
    Q_EMIT picker.activated(choice);
    ASSERT_TRUE(test::processUntil([&] { return refreshed; }));
    QObject::disconnect(connection);
    view.clearSelection();
    press(view, Qt::NoModifier);
    ASSERT_TRUE(test::processUntil([&] { return selectedRow(view) >= 0; })) << rows.rowCount();
    ASSERT_EQ(rows.rowCount(), c.listed);
    int bobRows = 0;
    for (int row = 0; row < rows.rowCount(); ++row) {
      if (test::cellText(rows, row, 1) == QStringLiteral("Bob")) ++bobRows;
    }
    EXPECT_EQ(bobRows, bobs);
    EXPECT_EQ(test::cellText(rows, rows.rowCount() - 1, 1),
              c.onlyBob ? QStringLiteral("Bob") : QStringLiteral("phone 1"));
  }
}

}  // namespace
}  // namespace dovra
